// Written by tools/make_agent_avatars.py; do not edit.
export interface AgentAvatarEntry {
  id: string;
  name: string;
  color: string;
}

export const agentAvatarList: AgentAvatarEntry[] = [
 {
  "id": "01-pixel",
  "name": "pixel",
  "color": "#2563eb"
 },
 {
  "id": "02-sprout",
  "name": "sprout",
  "color": "#16a34a"
 },
 {
  "id": "03-bolt",
  "name": "bolt",
  "color": "#ca8a04"
 },
 {
  "id": "04-nova",
  "name": "nova",
  "color": "#7c3aed"
 },
 {
  "id": "05-ember",
  "name": "ember",
  "color": "#ea580c"
 },
 {
  "id": "06-tide",
  "name": "tide",
  "color": "#0891b2"
 },
 {
  "id": "07-coral",
  "name": "coral",
  "color": "#e11d48"
 },
 {
  "id": "08-slate",
  "name": "slate",
  "color": "#475569"
 },
 {
  "id": "09-mint",
  "name": "mint",
  "color": "#059669"
 },
 {
  "id": "10-plum",
  "name": "plum",
  "color": "#9333ea"
 },
 {
  "id": "11-sol",
  "name": "sol",
  "color": "#d97706"
 },
 {
  "id": "12-frost",
  "name": "frost",
  "color": "#0284c7"
 },
 {
  "id": "13-rose",
  "name": "rose",
  "color": "#db2777"
 },
 {
  "id": "14-moss",
  "name": "moss",
  "color": "#4d7c0f"
 },
 {
  "id": "15-ink",
  "name": "ink",
  "color": "#1e293b"
 },
 {
  "id": "16-copper",
  "name": "copper",
  "color": "#b45309"
 },
 {
  "id": "17-lagoon",
  "name": "lagoon",
  "color": "#0d9488"
 },
 {
  "id": "18-berry",
  "name": "berry",
  "color": "#be123c"
 },
 {
  "id": "19-dusk",
  "name": "dusk",
  "color": "#4f46e5"
 },
 {
  "id": "20-clay",
  "name": "clay",
  "color": "#c2410c"
 },
 {
  "id": "21-sky",
  "name": "sky",
  "color": "#3b82f6"
 },
 {
  "id": "22-fern",
  "name": "fern",
  "color": "#15803d"
 },
 {
  "id": "23-violet",
  "name": "violet",
  "color": "#6d28d9"
 },
 {
  "id": "24-amber",
  "name": "amber",
  "color": "#b45309"
 }
];
