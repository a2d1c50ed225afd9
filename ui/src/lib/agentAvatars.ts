import { agentAvatarList, type AgentAvatarEntry } from './agentAvatarList';

const byId = new Map(agentAvatarList.map((entry) => [entry.id, entry]));

export const agentAvatars: AgentAvatarEntry[] = agentAvatarList;

// Agents store a drawn avatar as "v3-" and its id, the form the phone reads
// and writes too; a bare id from before still names the same drawing.
export const drawnAvatarPrefix = 'v3-';

export function drawnAvatarId(avatar: unknown): string | null {
  if (typeof avatar !== 'string') return null;
  const id = avatar.startsWith(drawnAvatarPrefix) ? avatar.slice(drawnAvatarPrefix.length) : avatar;
  return byId.has(id) ? id : null;
}

// The drawing of an avatar from the set: the animated one where motion is
// welcome, the still one in lists and for people who asked for less motion.
export function avatarSource(avatar: unknown, animated = false): string | null {
  if (typeof avatar !== 'string' || !avatar) return null;
  if (/^data:image\/(png|jpeg|gif|webp);base64,/.test(avatar)) return avatar;
  const id = drawnAvatarId(avatar);
  if (!id) return null;
  const moving = animated && !(typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);
  return `/agent-avatars/${id}-${moving ? 'animated' : 'static'}.svg`;
}
