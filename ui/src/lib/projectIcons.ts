import { language } from '../locales';
import { projectIconNameTables } from '../locales/projectIconNames';
import { projectIconManifest, type ProjectIconEntry } from './projectIconManifest';

const byId = new Map(projectIconManifest.map((entry) => [entry.id, entry]));
const rules = projectIconManifest
  .filter((entry) => typeof entry.match === 'string' && entry.match)
  .map((entry) => ({ entry, rule: new RegExp(entry.match as string, 'iu') }));

// The icons offered in the picker: those without a name rule.
export const pickableIcons: ProjectIconEntry[] = projectIconManifest.filter((entry) => !entry.match);

export function iconEntry(id: string | undefined): ProjectIconEntry | undefined {
  return id ? byId.get(id) : undefined;
}

// The motif a project's name calls for, if any.
export function matchedIcon(name: string): ProjectIconEntry | undefined {
  const text = name.trim();
  if (!text) return undefined;
  return rules.find(({ rule }) => rule.test(text))?.entry;
}

// What a project shows: its own picture, the icon picked for it, the motif
// its name matches, or the folder.
export function projectIconSource(project: { name?: string; icon?: unknown }): { src: string; label: string } {
  const icon = typeof project.icon === 'string' ? project.icon : '';
  if (/^data:image\/(png|jpeg|gif|webp);base64,/.test(icon)) return { src: icon, label: project.name ?? '' };
  const entry = iconEntry(icon) ?? matchedIcon(project.name ?? '') ?? byId.get('folder')!;
  return { src: `/project-icons/${entry.id}.svg`, label: iconLabel(entry) };
}

// An icon's name in the window's language, English where a name is missing.
export function iconLabel(entry: ProjectIconEntry): string {
  return projectIconNameTables[language.value]?.[entry.id] ?? entry.labelEn;
}
