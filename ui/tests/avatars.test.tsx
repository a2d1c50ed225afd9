import { afterEach, describe, expect, it, vi } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { agentAvatars, avatarSource } from '../src/lib/agentAvatars';
import { AvatarPicker } from '../src/screens/AvatarPicker';
import { Avatar } from '../src/components/bits';
import { areaTables, describeLocaleTables } from './locale-tables';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describeLocaleTables('avatar picker texts', areaTables('avatars'));

const folder = resolve(__dirname, '../public/agent-avatars');

describe('drawn agent avatars', () => {
  it("carry the ids of the phone's avatar catalogue, first of all the default one", () => {
    const catalogue: { id: string }[] = JSON.parse(readFileSync(resolve(__dirname, '../../src/phone/assets/avatar-catalogue.json'), 'utf8'));
    const ids = new Set(agentAvatars.map((entry) => entry.id));
    expect(catalogue.filter((row) => !ids.has(row.id))).toEqual([]);
    expect(agentAvatars[0].id).toBe('01-tiko');
  });

  it('come as a still and an animated drawing each, with nothing that runs or loads', () => {
    const files = readdirSync(folder).filter((name) => name.endsWith('.svg'));
    expect(files).toHaveLength(agentAvatars.length * 2);
    for (const entry of agentAvatars) {
      const still = readFileSync(`${folder}/${entry.id}-static.svg`, 'utf8');
      const moving = readFileSync(`${folder}/${entry.id}-animated.svg`, 'utf8');
      expect(still).not.toContain('<animate');
      expect(moving).toContain('<animateTransform');
      for (const svg of [still, moving]) expect(svg).not.toMatch(/<script|on\w+=|href|<image|url\(/i);
    }
  });

  it('shows the animated drawing only where motion is welcome, and never an unknown or foreign source', () => {
    const id = agentAvatars[0].id;
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: false, media: q }));
    expect(avatarSource(id, true)).toBe(`/agent-avatars/${id}-animated.svg`);
    expect(avatarSource(id)).toBe(`/agent-avatars/${id}-static.svg`);
    expect(avatarSource(`v3-${id}`)).toBe(`/agent-avatars/${id}-static.svg`);
    expect(avatarSource('v3-')).toBeNull();
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: q.includes('reduce'), media: q }));
    expect(avatarSource(id, true)).toBe(`/agent-avatars/${id}-static.svg`);
    expect(avatarSource('../../etc/passwd')).toBeNull();
    expect(avatarSource('https://example.com/a.png')).toBeNull();
    expect(avatarSource('data:image/svg+xml;base64,PHN2Zz4=')).toBeNull();
    expect(avatarSource('data:image/png;base64,AAAA')).toBe('data:image/png;base64,AAAA');
    // Without a drawing the initial stays.
    const { container } = render(<Avatar name="otto" avatar="nope" />);
    expect(container.textContent).toBe('O');
  });

  it('picks an avatar or goes back to the initial', () => {
    const picked: string[] = [];
    render(<AvatarPicker value="" name="Ada" onChange={(a) => picked.push(a)} />);
    fireEvent.click(screen.getByLabelText('Drawn avatar 3'));
    expect(picked).toEqual([`v3-${agentAvatars[2].id}`]);
    cleanup();
    render(<AvatarPicker value={agentAvatars[2].id} name="Ada" onChange={(a) => picked.push(a)} />);
    expect((screen.getByLabelText('Drawn avatar 3') as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByLabelText('The first letter of the name'));
    expect(picked.at(-1)).toBe('');
  });
});
