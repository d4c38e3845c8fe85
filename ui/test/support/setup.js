import { afterEach } from 'vitest';
import { cleanup, configure } from '@solidjs/testing-library';

// waitFor and findBy* return as soon as their condition holds; a loaded machine may
// need longer than the library's one second to get there.
configure({ asyncUtilTimeout: 10000 });

afterEach(() => {
  cleanup();
  delete window.__NOKREM__;
  localStorage.clear();
});
