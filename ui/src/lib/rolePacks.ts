import type { TextKey } from '../locales';
import { newId } from './ids';

// The role packs the window offers. Skill texts are instructions for the
// agent, so they stay in one language like the rest of its prompt.
export interface PackSkillText {
  name: string;
  description: string;
  instructions: string;
}
export interface RolePack {
  id: string;
  label: TextKey;
  skills: PackSkillText[];
}

export const rolePacks: RolePack[] = [
  {
    id: 'writer',
    label: 'rolePackWriter',
    skills: [
      {
        name: 'Plain-language editing',
        description: 'Rewrites a draft in short, clear sentences.',
        instructions:
          'When asked to edit text, keep the meaning and the facts, cut filler words, prefer short sentences and active verbs, and list what you changed in one line at the end.',
      },
      {
        name: 'Headline options',
        description: 'Offers titles for a piece of writing.',
        instructions: 'When asked for a title, offer five options of at most ten words each, from plain to bold, and say which one you would pick and why in one sentence.',
      },
    ],
  },
  {
    id: 'reviewer',
    label: 'rolePackReviewer',
    skills: [
      {
        name: 'Change review',
        description: 'Reviews a change for faults before it is merged.',
        instructions:
          'When reviewing a change, read the whole diff first, then report faults in order of severity: wrong results, lost data, security problems, then readability. Quote the line, say why it is wrong and suggest the fix.',
      },
      {
        name: 'Test gaps',
        description: 'Names the tests a change is missing.',
        instructions: 'After a review, list the behaviours of the change that no test covers, each with one sentence on the test that would catch a fault there.',
      },
    ],
  },
  {
    id: 'researcher',
    label: 'rolePackResearcher',
    skills: [
      {
        name: 'Source-backed answers',
        description: 'Answers with the sources it used.',
        instructions: 'When researching, give the answer first, then the sources you used with what each one says; mark anything you could not confirm as unconfirmed.',
      },
      {
        name: 'Comparison table',
        description: 'Compares options side by side.',
        instructions: 'When asked to compare options, make a table with one row per option and one column per criterion the user cares about, then a two-sentence recommendation.',
      },
    ],
  },
];

// The request of `applyRolePack` for one agent; made once per preview, so
// sending it twice applies it once.
export function rolePackRequest(pack: RolePack, agentId: string) {
  return {
    operationId: newId(),
    agentId,
    agent: null,
    skills: pack.skills.map((s) => ({
      id: `skill-proposal:${newId()}`,
      name: s.name,
      description: s.description,
      instructions: s.instructions,
      source: `pack:${pack.id}`,
      agentId,
      status: 'approved',
    })),
  };
}

// The names of the agent's approved skills among the settings records.
export function approvedSkillNames(settings: Record<string, unknown>[], agentId: string): string[] {
  return settings
    .filter((s) => typeof s.id === 'string' && s.id.startsWith('skill-proposal:') && s.agentId === agentId && s.status === 'approved')
    .map((s) => (typeof s.name === 'string' ? s.name : ''));
}
