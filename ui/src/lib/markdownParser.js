import { Marked, Tokenizer } from 'marked';

// Turns reply Markdown into HTML (not yet sanitised). It runs on the page and in the
// renderer's worker, so it imports nothing that needs a document.
//
// Two kinds of input made the page's engine spend seconds on a few kilobytes:
// - Several of marked's block rules hold a counted group such as (?:-[\t ]*){3,}.
//   The engine cannot compile those and interprets them, slowly, and when such a rule
//   fails at the start of the text the interpreter still tries every later offset:
//   each test costs time in proportion to all the text left. A cheap check of the
//   first characters (or lines) that the rule needs rejects most texts before the
//   rule runs; it only ever answers "cannot match" where the rule could not.
// - Every level of a nested list or quote lexes what follows it once more, so
//   "- - - - …" costs the square of its length. Deeper than MAX_NESTING, list and
//   quote markers are read as text.
export const MAX_NESTING = 16;

const HR_LINE = /^ {0,3}[-_*][-_*\t ]*(?:\n|$)/;
const QUOTE_START = /^ {0,3}>/;
const HTML_START = /^ {0,3}</;
const DEF_START = /^ {0,3}\[/;
// A table's second line is its delimiter row.
const TABLE_DELIMITER = / {0,3}(?:\| *)?:?-/y;
// A setext underline can only end the paragraph the text starts with, which ends
// at the first blank line.
const BLANK_LINE = /\n[ \t]*\n/;
const SETEXT_UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;

function tableMayStart(text) {
  const lineEnd = text.indexOf('\n');
  if (lineEnd < 0) return false;
  TABLE_DELIMITER.lastIndex = lineEnd + 1;
  return TABLE_DELIMITER.test(text);
}

function setextMayStart(text) {
  const blank = text.search(BLANK_LINE);
  return SETEXT_UNDERLINE.test(blank < 0 ? text : text.slice(0, blank + 1));
}

const GUARDS = {
  hr: (text) => HR_LINE.test(text),
  blockquote: (text) => QUOTE_START.test(text),
  html: (text) => HTML_START.test(text),
  def: (text) => DEF_START.test(text),
  table: tableMayStart,
  lheading: setextMayStart,
  lheadingAfterDef: setextMayStart,
};

// A rule that runs only when its guard admits the text. Derived regular expressions
// (split, matchAll) are plain ones.
class GuardedRule extends RegExp {
  static get [Symbol.species]() {
    return RegExp;
  }

  constructor(rule, admits) {
    super(rule.source, rule.flags);
    this.admits = admits;
  }

  exec(text) {
    return this.admits(String(text)) ? super.exec(text) : null;
  }
}

const guardedSets = new WeakMap();
const guardedRules = new WeakMap();

function guarded(rule, admits) {
  let copy = guardedRules.get(rule);
  if (!copy) {
    copy = new GuardedRule(rule, admits);
    guardedRules.set(rule, copy);
  }
  return copy;
}

// A list item tests each of its lines, and each nested marker on its first line, for
// a thematic break with a rule of its own, made for the item's indent (at most 3).
function guardedOtherRules(other) {
  let copy = guardedSets.get(other);
  if (!copy) {
    copy = { ...other };
    if (typeof other.hrRegex === 'function') copy.hrRegex = (indent) => guarded(other.hrRegex(indent), GUARDS.hr);
    guardedSets.set(other, copy);
  }
  return copy;
}

function guardedBlockRules(block) {
  let copy = guardedSets.get(block);
  if (!copy) {
    copy = { ...block };
    for (const [name, admits] of Object.entries(GUARDS)) {
      if (block[name] instanceof RegExp) copy[name] = guarded(block[name], admits);
    }
    guardedSets.set(block, copy);
  }
  return copy;
}

class ReplyTokenizer extends Tokenizer {
  constructor(options) {
    super(options);
    this.depth = 0;
    // The lexer hands every tokenizer its rule set when it starts; the block rules
    // and the list items' thematic-break rules are swapped for guarded copies there.
    let rules;
    Object.defineProperty(this, 'rules', {
      configurable: true,
      enumerable: true,
      get: () => rules,
      set: (value) => {
        rules = value && { ...value, block: guardedBlockRules(value.block), other: guardedOtherRules(value.other) };
      },
    });
  }

  nested(read, text) {
    if (this.depth >= MAX_NESTING) return undefined;
    this.depth++;
    try {
      return read.call(this, text);
    } finally {
      this.depth--;
    }
  }

  list(text) {
    return this.nested(super.list, text);
  }

  blockquote(text) {
    return this.nested(super.blockquote, text);
  }
}

// A task list item shows its box as a character: a reply holds no form control,
// not even a disabled one.
const markdown = new Marked({
  gfm: true,
  breaks: false,
  async: false,
  renderer: {
    checkbox: ({ checked }) => (checked ? '☑ ' : '☐ '),
  },
});
markdown.setOptions({ tokenizer: new ReplyTokenizer() });

// GitHub-flavoured Markdown, single line breaks not turned into breaks. Throws
// where marked does (a nesting too deep for the engine's stack, say).
export function parseMarkdown(text) {
  return markdown.parse(text);
}

// The same HTML cut between top-level blocks into pieces of about `pieceChars` of
// source each (one block may be longer), so a long reply can be sanitised and put on
// the page a piece at a time. Joined, the pieces are what parseMarkdown returns.
export function parseMarkdownPieces(text, pieceChars) {
  const tokens = markdown.lexer(text);
  const pieces = [];
  let group = [];
  let size = 0;
  const flush = () => {
    if (group.length) pieces.push(markdown.parser(group));
    group = [];
    size = 0;
  };
  for (const token of tokens) {
    if (size > 0 && size + token.raw.length > pieceChars) flush();
    group.push(token);
    size += token.raw.length;
  }
  flush();
  return pieces;
}
