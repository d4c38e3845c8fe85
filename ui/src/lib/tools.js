import { charCount, firstChars } from './text.js';

// icon and label of a tool card (the label is also used by the export)
const CARD = {
  bash: ['⚡', 'Terminal'],
  read_file: ['📄', 'Read File'],
  write_file: ['✏️', 'Write File'],
  edit_file: ['✏️', 'Edit File'],
  list_dir: ['📁', 'List Directory'],
  glob: ['🔍', 'Find Files'],
  grep: ['🔍', 'Search'],
  web_fetch: ['🌐', 'Fetch URL'],
  web_search: ['🌐', 'Web Search'],
  git: ['🔀', 'Git'],
  docker_run: ['🐳', 'Docker'],
  docker_list: ['🐳', 'Docker'],
  docker_images: ['🐳', 'Docker'],
};

const PANEL = {
  bash: 'Terminal',
  read_file: 'Read File',
  write_file: 'Write File',
  edit_file: 'Edit File',
  list_dir: 'List Directory',
  glob: 'Find Files',
  grep: 'Search Code',
  web_fetch: 'Fetch URL',
  web_search: 'Web Search',
  git: 'Git',
  docker_run: 'Docker Run',
  docker_list: 'Docker List',
  docker_images: 'Docker Images',
  spawn_background: 'Background Process',
  read_output: 'Read Output',
  kill_background: 'Stop Process',
  opencode_run: 'Multi-Agent Task',
};

export const cardIcon = (tool) => (CARD[tool] ? CARD[tool][0] : '🔧');
export const cardLabel = (tool) => (CARD[tool] ? CARD[tool][1] : tool);
export const panelLabel = (tool) => PANEL[tool] ?? tool;

const SKIPPED_ARGUMENTS = new Set(['content', 'new_string']);

// The first text field of a tool's input, in the object's own order. The back end sends
// input keys sorted, so a bash call shows its command and edit_file its old_string.
export function cardArgument(input) {
  if (!input || typeof input !== 'object' || Array.isArray(input)) return null;
  for (const [key, value] of Object.entries(input)) {
    if (SKIPPED_ARGUMENTS.has(key)) continue;
    if (typeof value === 'string') return value;
  }
  return null;
}

function cutWithEllipsis(text, count) {
  return charCount(text) > count ? firstChars(text, count) + '…' : text;
}

function lastPathPart(path) {
  const parts = path.replace(/\\/g, '/').split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}

// The short detail beside a tool in the task panel.
export function panelDetail(tool, input) {
  const field = (name) => {
    const value = input && typeof input === 'object' ? input[name] : undefined;
    return typeof value === 'string' ? value : null;
  };
  switch (tool) {
    case 'read_file':
    case 'write_file':
    case 'edit_file':
    case 'list_dir': {
      const path = field('path');
      return path === null ? null : lastPathPart(path);
    }
    case 'bash': {
      const command = field('command');
      return command === null ? null : cutWithEllipsis(command, 42);
    }
    case 'web_search': {
      const query = field('query');
      return query === null ? null : cutWithEllipsis(query, 42);
    }
    case 'grep': {
      const pattern = field('pattern');
      return pattern === null ? null : `/${pattern}/`;
    }
    case 'glob':
      return field('pattern');
    case 'web_fetch': {
      const url = field('url');
      if (url === null) return null;
      try {
        return new URL(url).hostname;
      } catch {
        return firstChars(url, 42);
      }
    }
    case 'git':
      return field('command');
    default:
      return null;
  }
}

// "{n}s" of a card, measured to the end or to now while running; nothing below 1 s.
export function elapsedText(execution, now) {
  const end = execution.endedAt ?? now;
  const seconds = Math.round((end - execution.startedAt) / 1000);
  return seconds >= 1 ? `${seconds}s` : '';
}

export function cardResultText(result) {
  return charCount(result) > 2000 ? firstChars(result, 2000) + '\n…' : result;
}
