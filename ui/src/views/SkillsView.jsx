import { For, Show, createEffect, createSignal, onCleanup, onMount } from 'solid-js';
import * as bridge from '../bridge.js';
import { closeOnEscape, keepTabIn } from '../lib/keyboard.js';
import SkillGuide, { SKILLS_DIR } from './SkillGuide.jsx';

export default function SkillsView(props) {
  const [skills, setSkills] = createSignal(null);
  const [guideOpen, setGuideOpen] = createSignal(false);
  const [details, setDetails] = createSignal(null);
  onCleanup(closeOnEscape(() => props.onClose()));

  // The dialog takes the focus while it is open and gives it back to the button that
  // opened it.
  let opener;
  const openDetails = (skill, event) => {
    opener = event.currentTarget;
    setDetails(skill);
  };
  const closeDetails = () => {
    setDetails(null);
    opener?.focus();
  };
  let dialog;
  createEffect(() => {
    if (!details()) return;
    onCleanup(closeOnEscape(closeDetails));
    dialog?.querySelector('button')?.focus();
  });

  onMount(async () => {
    let list = [];
    try {
      list = (await bridge.listSkills()) ?? [];
    } catch (err) {
      console.error('Failed to load skills:', err);
    }
    setSkills(list);
    if (list.length === 0) setGuideOpen(true);
  });

  return (
    <div class="view skills-view">
      <div class="view-header">
        <h1 class="display">Skills</h1>
      </div>
      <p class="muted">Skills give the AI extra instructions, knowledge, and scripts for specialised tasks.</p>
      <Show when={skills() !== null} fallback={<p class="muted">Loading skills...</p>}>
        <Show
          when={skills().length > 0}
          fallback={
            <div class="card skills-empty">
              <h2>No Skills Yet</h2>
              <p class="muted">Create your first skill using the guide below.</p>
            </div>
          }
        >
          <div class="skill-cards">
            <For each={skills()}>
              {(skill) => (
                <div class="card skill-card">
                  <div class="skill-card-head">
                    <strong>{skill.name}</strong>
                    <span class="badge active">Active</span>
                  </div>
                  <p class="muted">{skill.description}</p>
                  <button onClick={(e) => openDetails(skill, e)}>View Details</button>
                </div>
              )}
            </For>
          </div>
        </Show>
      </Show>
      <section class="card">
        <button class="guide-toggle" aria-expanded={guideOpen()} onClick={() => setGuideOpen(!guideOpen())}>
          {guideOpen() ? '▾' : '▸'} How to Create a Skill
        </button>
        <Show when={guideOpen()}>
          <SkillGuide />
        </Show>
      </section>
      <Show when={details()}>
        {(skill) => (
          <div class="modal-backdrop" onClick={closeDetails}>
            <div
              class="modal"
              role="dialog"
              aria-modal="true"
              aria-labelledby="skill-details-title"
              ref={dialog}
              onClick={(e) => e.stopPropagation()}
              onKeyDown={(e) => keepTabIn(e.currentTarget, e)}
            >
              <div class="modal-head">
                <h2 id="skill-details-title">Skill: {skill().name}</h2>
                <button class="icon-button" title="Close" aria-label="Close" onClick={closeDetails}>
                  ×
                </button>
              </div>
              <p>
                <strong>Location:</strong> {SKILLS_DIR}
                {skill().name}/
              </p>
              <p>Files:</p>
              <ul>
                <li>SKILL.md - Main skill documentation</li>
                <li>scripts/ - Executable Python scripts</li>
                <li>*.md - Additional reference documentation</li>
              </ul>
              <p>
                <strong>Usage:</strong> The agent reads SKILL.md automatically before every task in which the skill is
                active.
              </p>
              <p>Platform paths:</p>
              <ul>
                <li>macOS: ~/Library/Application Support/tarvelon-nokrem/skills/</li>
                <li>Windows: %APPDATA%\tarvelon-nokrem\skills\</li>
                <li>Linux: ~/.local/share/tarvelon-nokrem/skills/</li>
              </ul>
            </div>
          </div>
        )}
      </Show>
    </div>
  );
}
