// Renders Markdown replies to HTML once, with the page's own renderer (parser and
// sanitiser) over jsdom, for the bare page that repeats the conversation's DOM work
// without the front-end: reads a JSON array of texts on stdin, writes their HTML.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
const { JSDOM } = createRequire(path.join(ui, 'package.json'))('jsdom');
globalThis.window = new JSDOM('<!doctype html>').window;
const { renderMarkdown } = await import(pathToFileURL(path.join(ui, 'src', 'lib', 'markdown.js')).href);
const texts = JSON.parse(readFileSync(0, 'utf8'));
process.stdout.write(JSON.stringify(texts.map((text) => renderMarkdown(text))));
