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
 },
 {
  "id": "25-square-dot-smile",
  "name": "square-dot-smile",
  "color": "#16a34a"
 },
 {
  "id": "26-square-dot-smile",
  "name": "square-dot-smile",
  "color": "#ca8a04"
 },
 {
  "id": "27-square-dot-smile",
  "name": "square-dot-smile",
  "color": "#7c3aed"
 },
 {
  "id": "28-square-dot-flat",
  "name": "square-dot-flat",
  "color": "#ea580c"
 },
 {
  "id": "29-square-dot-flat",
  "name": "square-dot-flat",
  "color": "#0891b2"
 },
 {
  "id": "30-square-dot-flat",
  "name": "square-dot-flat",
  "color": "#e11d48"
 },
 {
  "id": "31-square-dot-flat",
  "name": "square-dot-flat",
  "color": "#475569"
 },
 {
  "id": "32-square-dot-o",
  "name": "square-dot-o",
  "color": "#059669"
 },
 {
  "id": "33-square-dot-o",
  "name": "square-dot-o",
  "color": "#9333ea"
 },
 {
  "id": "34-square-dot-o",
  "name": "square-dot-o",
  "color": "#0284c7"
 },
 {
  "id": "35-square-dot-grin",
  "name": "square-dot-grin",
  "color": "#db2777"
 },
 {
  "id": "36-square-dot-grin",
  "name": "square-dot-grin",
  "color": "#2563eb"
 },
 {
  "id": "37-square-dot-grin",
  "name": "square-dot-grin",
  "color": "#16a34a"
 },
 {
  "id": "38-square-ring-smile",
  "name": "square-ring-smile",
  "color": "#ca8a04"
 },
 {
  "id": "39-square-ring-smile",
  "name": "square-ring-smile",
  "color": "#7c3aed"
 },
 {
  "id": "40-square-ring-smile",
  "name": "square-ring-smile",
  "color": "#ea580c"
 },
 {
  "id": "41-square-ring-smile",
  "name": "square-ring-smile",
  "color": "#0891b2"
 },
 {
  "id": "42-square-ring-flat",
  "name": "square-ring-flat",
  "color": "#e11d48"
 },
 {
  "id": "43-square-ring-flat",
  "name": "square-ring-flat",
  "color": "#475569"
 },
 {
  "id": "44-square-ring-flat",
  "name": "square-ring-flat",
  "color": "#059669"
 },
 {
  "id": "45-square-ring-o",
  "name": "square-ring-o",
  "color": "#9333ea"
 },
 {
  "id": "46-square-ring-o",
  "name": "square-ring-o",
  "color": "#0284c7"
 },
 {
  "id": "47-square-ring-o",
  "name": "square-ring-o",
  "color": "#db2777"
 },
 {
  "id": "48-square-ring-grin",
  "name": "square-ring-grin",
  "color": "#2563eb"
 },
 {
  "id": "49-square-ring-grin",
  "name": "square-ring-grin",
  "color": "#16a34a"
 },
 {
  "id": "50-square-ring-grin",
  "name": "square-ring-grin",
  "color": "#ca8a04"
 },
 {
  "id": "51-square-ring-grin",
  "name": "square-ring-grin",
  "color": "#7c3aed"
 },
 {
  "id": "52-square-line-smile",
  "name": "square-line-smile",
  "color": "#ea580c"
 },
 {
  "id": "53-square-line-smile",
  "name": "square-line-smile",
  "color": "#0891b2"
 },
 {
  "id": "54-square-line-smile",
  "name": "square-line-smile",
  "color": "#e11d48"
 },
 {
  "id": "55-square-line-flat",
  "name": "square-line-flat",
  "color": "#475569"
 },
 {
  "id": "56-square-line-flat",
  "name": "square-line-flat",
  "color": "#059669"
 },
 {
  "id": "57-square-line-flat",
  "name": "square-line-flat",
  "color": "#9333ea"
 },
 {
  "id": "58-square-line-o",
  "name": "square-line-o",
  "color": "#0284c7"
 },
 {
  "id": "59-square-line-o",
  "name": "square-line-o",
  "color": "#db2777"
 },
 {
  "id": "60-square-line-o",
  "name": "square-line-o",
  "color": "#2563eb"
 },
 {
  "id": "61-square-line-o",
  "name": "square-line-o",
  "color": "#16a34a"
 },
 {
  "id": "62-square-line-grin",
  "name": "square-line-grin",
  "color": "#ca8a04"
 },
 {
  "id": "63-square-line-grin",
  "name": "square-line-grin",
  "color": "#7c3aed"
 },
 {
  "id": "64-square-line-grin",
  "name": "square-line-grin",
  "color": "#ea580c"
 },
 {
  "id": "65-square-line-grin",
  "name": "square-line-grin",
  "color": "#0891b2"
 },
 {
  "id": "66-square-visor-smile",
  "name": "square-visor-smile",
  "color": "#e11d48"
 },
 {
  "id": "67-square-visor-smile",
  "name": "square-visor-smile",
  "color": "#475569"
 },
 {
  "id": "68-square-visor-smile",
  "name": "square-visor-smile",
  "color": "#059669"
 },
 {
  "id": "69-square-visor-smile",
  "name": "square-visor-smile",
  "color": "#9333ea"
 },
 {
  "id": "70-square-visor-flat",
  "name": "square-visor-flat",
  "color": "#0284c7"
 },
 {
  "id": "71-square-visor-flat",
  "name": "square-visor-flat",
  "color": "#db2777"
 },
 {
  "id": "72-square-visor-flat",
  "name": "square-visor-flat",
  "color": "#2563eb"
 },
 {
  "id": "73-square-visor-o",
  "name": "square-visor-o",
  "color": "#16a34a"
 },
 {
  "id": "74-square-visor-o",
  "name": "square-visor-o",
  "color": "#ca8a04"
 },
 {
  "id": "75-square-visor-o",
  "name": "square-visor-o",
  "color": "#7c3aed"
 },
 {
  "id": "76-square-visor-o",
  "name": "square-visor-o",
  "color": "#ea580c"
 },
 {
  "id": "77-square-visor-grin",
  "name": "square-visor-grin",
  "color": "#0891b2"
 },
 {
  "id": "78-square-visor-grin",
  "name": "square-visor-grin",
  "color": "#e11d48"
 },
 {
  "id": "79-square-visor-grin",
  "name": "square-visor-grin",
  "color": "#475569"
 },
 {
  "id": "80-square-visor-grin",
  "name": "square-visor-grin",
  "color": "#059669"
 },
 {
  "id": "81-round-dot-smile",
  "name": "round-dot-smile",
  "color": "#9333ea"
 },
 {
  "id": "82-round-dot-smile",
  "name": "round-dot-smile",
  "color": "#0284c7"
 },
 {
  "id": "83-round-dot-smile",
  "name": "round-dot-smile",
  "color": "#db2777"
 },
 {
  "id": "84-round-dot-flat",
  "name": "round-dot-flat",
  "color": "#2563eb"
 },
 {
  "id": "85-round-dot-flat",
  "name": "round-dot-flat",
  "color": "#16a34a"
 },
 {
  "id": "86-round-dot-flat",
  "name": "round-dot-flat",
  "color": "#ca8a04"
 },
 {
  "id": "87-round-dot-o",
  "name": "round-dot-o",
  "color": "#7c3aed"
 },
 {
  "id": "88-round-dot-o",
  "name": "round-dot-o",
  "color": "#ea580c"
 },
 {
  "id": "89-round-dot-o",
  "name": "round-dot-o",
  "color": "#0891b2"
 },
 {
  "id": "90-round-dot-o",
  "name": "round-dot-o",
  "color": "#e11d48"
 },
 {
  "id": "91-round-dot-grin",
  "name": "round-dot-grin",
  "color": "#475569"
 },
 {
  "id": "92-round-dot-grin",
  "name": "round-dot-grin",
  "color": "#059669"
 },
 {
  "id": "93-round-dot-grin",
  "name": "round-dot-grin",
  "color": "#9333ea"
 },
 {
  "id": "94-round-ring-smile",
  "name": "round-ring-smile",
  "color": "#0284c7"
 },
 {
  "id": "95-round-ring-smile",
  "name": "round-ring-smile",
  "color": "#db2777"
 },
 {
  "id": "96-round-ring-smile",
  "name": "round-ring-smile",
  "color": "#2563eb"
 },
 {
  "id": "97-round-ring-flat",
  "name": "round-ring-flat",
  "color": "#16a34a"
 },
 {
  "id": "98-round-ring-flat",
  "name": "round-ring-flat",
  "color": "#ca8a04"
 },
 {
  "id": "99-round-ring-flat",
  "name": "round-ring-flat",
  "color": "#7c3aed"
 },
 {
  "id": "100-round-ring-flat",
  "name": "round-ring-flat",
  "color": "#ea580c"
 },
 {
  "id": "101-round-ring-o",
  "name": "round-ring-o",
  "color": "#0891b2"
 },
 {
  "id": "102-round-ring-o",
  "name": "round-ring-o",
  "color": "#e11d48"
 },
 {
  "id": "103-round-ring-o",
  "name": "round-ring-o",
  "color": "#475569"
 },
 {
  "id": "104-round-ring-grin",
  "name": "round-ring-grin",
  "color": "#059669"
 },
 {
  "id": "105-round-ring-grin",
  "name": "round-ring-grin",
  "color": "#9333ea"
 },
 {
  "id": "106-round-ring-grin",
  "name": "round-ring-grin",
  "color": "#0284c7"
 },
 {
  "id": "107-round-ring-grin",
  "name": "round-ring-grin",
  "color": "#db2777"
 },
 {
  "id": "108-round-line-smile",
  "name": "round-line-smile",
  "color": "#2563eb"
 },
 {
  "id": "109-round-line-smile",
  "name": "round-line-smile",
  "color": "#16a34a"
 },
 {
  "id": "110-round-line-smile",
  "name": "round-line-smile",
  "color": "#ca8a04"
 },
 {
  "id": "111-round-line-smile",
  "name": "round-line-smile",
  "color": "#7c3aed"
 },
 {
  "id": "112-round-line-flat",
  "name": "round-line-flat",
  "color": "#ea580c"
 },
 {
  "id": "113-round-line-flat",
  "name": "round-line-flat",
  "color": "#0891b2"
 },
 {
  "id": "114-round-line-flat",
  "name": "round-line-flat",
  "color": "#e11d48"
 },
 {
  "id": "115-round-line-flat",
  "name": "round-line-flat",
  "color": "#475569"
 },
 {
  "id": "116-round-line-o",
  "name": "round-line-o",
  "color": "#059669"
 },
 {
  "id": "117-round-line-o",
  "name": "round-line-o",
  "color": "#9333ea"
 },
 {
  "id": "118-round-line-o",
  "name": "round-line-o",
  "color": "#0284c7"
 },
 {
  "id": "119-round-line-o",
  "name": "round-line-o",
  "color": "#db2777"
 },
 {
  "id": "120-round-line-grin",
  "name": "round-line-grin",
  "color": "#2563eb"
 },
 {
  "id": "121-round-line-grin",
  "name": "round-line-grin",
  "color": "#16a34a"
 }
];
