import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@solidjs/testing-library';
import App from '../../src/App.jsx';
import { backendSettings, installFakeShell, taskRecord } from '../support/fakeShell.js';

function resize(width) {
  window.innerWidth = width;
  fireEvent(window, new Event('resize'));
}

const layout = () => document.querySelector('.app.agent-layout');
const panelTitle = () => document.querySelector('.task-panel-title');

describe('the layout at window widths', () => {
  const jsdomWidth = window.innerWidth;
  afterEach(() => resize(jsdomWidth));

  it('folds the task panel behind a toggle in a narrow window and keeps the full columns at the default width', async () => {
    const task = taskRecord({ title: 'Tidy the downloads', status: 'completed' });
    installFakeShell({
      get_settings: () => backendSettings(),
      list_tasks: () => [task],
      get_task_messages: () => [],
    });
    resize(800);
    render(() => <App />);
    await waitFor(() => expect(layout()).not.toBeNull());
    expect(layout().style.gridTemplateColumns).toBe('210px minmax(0, 1fr) 36px');
    fireEvent.click(await screen.findByText('Tidy the downloads'));
    // Folded: the panel shows only when the user opens it.
    expect(panelTitle()).toBeNull();
    fireEvent.click(screen.getByTitle('Show task panel'));
    await waitFor(() => expect(panelTitle().textContent).toBe('Tidy the downloads'));
    fireEvent.click(screen.getByTitle('Hide task panel'));
    expect(panelTitle()).toBeNull();

    resize(1200);
    await waitFor(() => expect(layout().style.gridTemplateColumns).toBe('260px minmax(0, 1fr) 320px'));
    expect(screen.queryByTitle('Show task panel')).toBeNull();
    expect(panelTitle().textContent).toBe('Tidy the downloads');
  });
});
