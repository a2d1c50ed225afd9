import { agentAvatarList, type AgentAvatarEntry } from './agentAvatarList';

const byId = new Map(agentAvatarList.map((entry) => [entry.id, entry]));

export const agentAvatars: AgentAvatarEntry[] = agentAvatarList;

// The drawing of an avatar from the set: the animated one where motion is
// welcome, the still one in lists and for people who asked for less motion.
export function avatarSource(avatar: unknown, animated = false): string | null {
  if (typeof avatar !== 'string' || !avatar) return null;
  if (/^data:image\/(png|jpeg|gif|webp);base64,/.test(avatar)) return avatar;
  if (!byId.has(avatar)) return null;
  const moving = animated && !(typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);
  return `/agent-avatars/${avatar}-${moving ? 'animated' : 'static'}.svg`;
}
