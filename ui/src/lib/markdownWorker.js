import { parseMarkdownPieces } from './markdownParser.js';

// Parses one reply at a time off the page's thread; answers { id, pieces } with the
// HTML pieces, or { id, pieces: null } when marked threw.
self.onmessage = ({ data: { id, text, pieceChars } }) => {
  let pieces = null;
  try {
    pieces = parseMarkdownPieces(text, pieceChars);
  } catch {
    pieces = null;
  }
  self.postMessage({ id, pieces });
};
