import { afterEach, describe, expect, it } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { language } from '../src/locales';
import { iconLabel, matchedIcon, pickableIcons, projectIconSource } from '../src/lib/projectIcons';
import { projectIconManifest } from '../src/lib/projectIconManifest';
import { projectIconNameTables } from '../src/locales/projectIconNames';
import { areaTables, describeLocaleTables } from './locale-tables';

afterEach(() => {
  language.value = 'en';
});

describeLocaleTables('project icon texts', areaTables('projectIcons'));
describeLocaleTables('project icon names', projectIconNameTables);

const folder = `${resolve(__dirname, '../public/project-icons')}/`;

describe('project icons', () => {
  it('ship 100 drawings with a manifest that names each, 16 by name and 84 to pick', () => {
    const files = readdirSync(folder).filter((f) => f.endsWith('.svg'));
    expect(files).toHaveLength(100);
    const shipped = JSON.parse(readFileSync(`${folder}manifest.json`, 'utf8')) as unknown;
    expect(shipped).toEqual(projectIconManifest);
    expect(projectIconManifest.map((e) => `${e.id}.svg`).sort()).toEqual(files.sort());
    expect(projectIconManifest.filter((e) => e.match)).toHaveLength(16);
    expect(pickableIcons).toHaveLength(84);
    for (const entry of projectIconManifest) {
      expect(entry.color).toMatch(/^#[0-9a-f]{6}$/);
      const svg = readFileSync(`${folder}${entry.id}.svg`, 'utf8');
      // Plain drawings only: nothing that runs or loads.
      expect(svg).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg"/);
      expect(svg).not.toMatch(/<script|on\w+=|href|<image|url\(/i);
    }
  });

  it('gives a project its picked icon, else the motif of its name, else the folder', () => {
    expect(matchedIcon('Our wedding')?.id).toBe('wedding');
    expect(matchedIcon('Svatba v létě')?.id).toBe('wedding');
    expect(matchedIcon('Školní výlet')?.id).toBe('school');
    for (const name of ['Webinar', 'Apple pie', 'Hrad Karlštejn', 'Bytost']) expect(matchedIcon(name), name).toBeUndefined();
    expect(matchedIcon('Nová hra')?.id).toBe('game');
    expect(matchedIcon('New website')?.id).toBe('website');
    expect(projectIconSource({ name: 'Garden 2026' }).src).toBe('/project-icons/garden.svg');
    expect(projectIconSource({ name: 'Garden 2026', icon: 'rocket' }).src).toBe('/project-icons/rocket.svg');
    expect(projectIconSource({ name: 'Notes' }).src).toBe('/project-icons/folder.svg');
    expect(projectIconSource({ name: 'Notes', icon: 'not-an-icon' }).src).toBe('/project-icons/folder.svg');
    expect(projectIconSource({ name: 'Notes', icon: 'data:image/png;base64,AAAA' }).src).toBe('data:image/png;base64,AAAA');
    expect(projectIconSource({ name: 'Notes', icon: 'data:text/html;base64,AAAA' }).src).toBe('/project-icons/folder.svg');
  });

  it('names icons in the window language', () => {
    const rocket = projectIconManifest.find((e) => e.id === 'rocket')!;
    const names: Record<string, string> = { en: 'Rocket', cs: 'Raketa', de: 'Rakete', fr: 'Fusée', pt: 'Foguetão' };
    for (const [code, name] of Object.entries(names)) {
      language.value = code as typeof language.value;
      expect(iconLabel(rocket), code).toBe(name);
    }
  });
});
