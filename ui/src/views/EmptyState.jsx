import { For } from 'solid-js';

const CAPABILITIES = [
  ['📁', 'Read, write, and edit files'],
  ['🔍', 'Search and explore codebases'],
  ['⚡', 'Run shell commands and scripts'],
  ['🌐', 'Search the web and fetch URLs'],
  ['🔀', 'Git operations and code review'],
  ['🐳', 'Execute in Docker containers'],
];

const EXAMPLES = [
  'Scan my Downloads folder for large files I can delete',
  'Find all TODO comments in the current project',
  'Create a Python script that renames files in a folder',
  'Search the web for the latest React best practices and summarize',
  'Show me a git diff of recent changes and explain what changed',
  'Read all .env files in my project and check for missing variables',
];

export default function EmptyState(props) {
  return (
    <div class="empty-state">
      <img class="empty-logo" src="/logo.png" alt="" />
      <h1 class="display">Tarvelon AI Nokrem</h1>
      <p class="muted">Type a task. The agent picks the right tools and gets it done.</p>
      <div class="capabilities">
        <For each={CAPABILITIES}>
          {([icon, text]) => (
            <div class="capability">
              <span class="capability-icon">{icon}</span>
              <span>{text}</span>
            </div>
          )}
        </For>
      </div>
      <div class="examples">
        <div class="examples-title">Try asking:</div>
        <For each={EXAMPLES}>
          {(example) => (
            <button class="example" onClick={() => props.onExample(example)}>
              {example}
            </button>
          )}
        </For>
      </div>
    </div>
  );
}
