import { parseMarkdownPieces } from '../../src/lib/markdownParser.js';

// A worker that parses with the real parser but answers only when the test says so.
export class StallingWorker {
  constructor(made) {
    this.sent = [];
    this.answered = 0;
    this.ended = false;
    made.push(this);
  }

  postMessage(data) {
    this.sent.push(data);
  }

  terminate() {
    this.ended = true;
  }

  answer() {
    const { id, text, pieceChars } = this.sent[this.answered++];
    this.onmessage({ data: { id, pieces: parseMarkdownPieces(text, pieceChars) } });
  }
}
