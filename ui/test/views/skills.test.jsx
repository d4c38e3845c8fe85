import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@solidjs/testing-library';
import SkillsView from '../../src/views/SkillsView.jsx';
import { installFakeShell } from '../support/fakeShell.js';

describe('skills view', () => {
  it('opens the guide with the Linux skills folder when there are no skills', async () => {
    installFakeShell({ get_skills_list: () => [] });
    render(() => <SkillsView />);
    await waitFor(() => expect(screen.getByText('No Skills Yet')).toBeTruthy());
    expect(screen.getByText('▾ How to Create a Skill')).toBeTruthy();
    expect(screen.getByText('~/.local/share/tarvelon-nokrem/skills/<skill-name>/')).toBeTruthy();
  });

  it('treats a failed load like an empty list', async () => {
    installFakeShell({});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(() => <SkillsView />);
    await waitFor(() => expect(screen.getByText('No Skills Yet')).toBeTruthy());
    expect(console.error).toHaveBeenCalledWith('Failed to load skills:', 'Command get_skills_list not found');
  });

  it('lists skills with the guide closed and shows details in a modal', async () => {
    installFakeShell({ get_skills_list: () => [{ name: 'pdf', description: 'Reads PDFs' }] });
    render(() => <SkillsView />);
    await waitFor(() => expect(screen.getByText('Reads PDFs')).toBeTruthy());
    expect(screen.getByText('▸ How to Create a Skill')).toBeTruthy();
    fireEvent.click(screen.getByText('View Details'));
    expect(screen.getByText('Skill: pdf')).toBeTruthy();
    expect(document.querySelector('.modal').textContent).toContain('~/.local/share/tarvelon-nokrem/skills/pdf/');
    fireEvent.click(document.querySelector('.modal'));
    expect(screen.getByText('Skill: pdf')).toBeTruthy();
    fireEvent.click(document.querySelector('.modal-backdrop'));
    expect(screen.queryByText('Skill: pdf')).toBeNull();
  });
});
