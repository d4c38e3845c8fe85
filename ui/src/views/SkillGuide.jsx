import { For } from 'solid-js';
import CopyButton from './CopyButton.jsx';

export const SKILLS_DIR = '~/.local/share/tarvelon-nokrem/skills/';
const SKILL_PATH = `${SKILLS_DIR}<skill-name>/`;

const STRUCTURE = [
  'my-skill/',
  '├── SKILL.md          ← Required: main instructions',
  '├── reference.md      ← Optional: domain knowledge',
  '└── scripts/          ← Optional: Python helpers',
  '    └── process.py',
].join('\n');

const TEMPLATE = [
  '---',
  'name: My Skill',
  'description: What this skill helps with',
  'version: 1.0',
  '---',
  '',
  '## Instructions',
  '',
  'When working with [topic], follow these rules:',
  '1. Rule one',
  '2. Rule two',
  '',
  '## Context',
  '',
  'Any background knowledge the AI should have about this domain.',
].join('\n');

const IDEAS = [
  ['📄', 'PDF Analyst', 'Extracts tables and summaries from PDF files automatically.'],
  ['🐍', 'Python Helper', "Knows your project's coding style and common patterns."],
  ['📊', 'Data Formatter', 'Converts CSV/Excel to clean formats using pandas scripts.'],
];

export default function SkillGuide() {
  return (
    <div class="skill-guide">
      <p>
        A <strong>skill</strong> is a folder inside your skills directory containing a <code>SKILL.md</code> file. The AI
        reads it automatically before every task.
      </p>
      <div class="guide-block">
        <div class="guide-block-head">
          <span>Skills directory (Linux)</span>
          <CopyButton text={SKILL_PATH} />
        </div>
        <pre>{SKILL_PATH}</pre>
      </div>
      <div class="guide-block">
        <div class="guide-block-head">
          <span>Folder structure</span>
          <CopyButton text={STRUCTURE} />
        </div>
        <pre>{STRUCTURE}</pre>
      </div>
      <div class="guide-block">
        <div class="guide-block-head">
          <span>SKILL.md starter template</span>
          <CopyButton text={TEMPLATE} />
        </div>
        <pre>{TEMPLATE}</pre>
      </div>
      <h3>Skill ideas</h3>
      <div class="skill-ideas">
        <For each={IDEAS}>
          {([icon, name, text]) => (
            <div class="skill-idea">
              <span class="skill-idea-icon">{icon}</span>
              <strong>{name}</strong>
              <p class="muted">{text}</p>
            </div>
          )}
        </For>
      </div>
      <p class="muted">
        After creating the folder, restart the app or click the refresh button — the skill will appear above
        automatically.
      </p>
    </div>
  );
}
