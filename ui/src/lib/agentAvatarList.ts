// Written by tools/make_agent_avatars.py; do not edit.
export interface AgentAvatarEntry {
  id: string;
  name: string;
  color: string;
}

export const agentAvatarList: AgentAvatarEntry[] = [
 {
  "id": "01-tiko",
  "name": "Tiko",
  "color": "#53e0cc"
 },
 {
  "id": "02-pixel",
  "name": "Pixel",
  "color": "#a6ed62"
 },
 {
  "id": "03-atlas",
  "name": "Atlas",
  "color": "#ffbf65"
 },
 {
  "id": "04-circuit",
  "name": "Circuit",
  "color": "#89aaff"
 },
 {
  "id": "05-nova",
  "name": "Nova",
  "color": "#f3a4d9"
 },
 {
  "id": "06-bolt",
  "name": "Bolt",
  "color": "#8579eb"
 },
 {
  "id": "07-quark",
  "name": "Quark",
  "color": "#e479eb"
 },
 {
  "id": "08-servo",
  "name": "Servo",
  "color": "#eb7995"
 },
 {
  "id": "09-echo",
  "name": "Echo",
  "color": "#ebbb79"
 },
 {
  "id": "10-bit",
  "name": "Bit",
  "color": "#9333ea"
 },
 {
  "id": "11-vektor",
  "name": "Vektor",
  "color": "#beeb79"
 },
 {
  "id": "12-cipher",
  "name": "Cipher",
  "color": "#79eb92"
 },
 {
  "id": "13-nano",
  "name": "Nano",
  "color": "#79e7eb"
 },
 {
  "id": "14-dron",
  "name": "Dron",
  "color": "#4d7c0f"
 },
 {
  "id": "15-kompas",
  "name": "Kompas",
  "color": "#1e293b"
 },
 {
  "id": "16-orbit",
  "name": "Orbit",
  "color": "#7988eb"
 },
 {
  "id": "17-sonar",
  "name": "Sonar",
  "color": "#c779eb"
 },
 {
  "id": "18-flux",
  "name": "Flux",
  "color": "#eb79b1"
 },
 {
  "id": "19-glitch",
  "name": "Glitch",
  "color": "#eb9e79"
 },
 {
  "id": "20-kilo",
  "name": "Kilo",
  "color": "#daeb79"
 },
 {
  "id": "21-liska",
  "name": "Liska",
  "color": "#7ceb79"
 },
 {
  "id": "22-sova",
  "name": "Sova",
  "color": "#79ebd4"
 },
 {
  "id": "23-jezek",
  "name": "Jezek",
  "color": "#79a4eb"
 },
 {
  "id": "24-vydra",
  "name": "Vydra",
  "color": "#ab79eb"
 },
 {
  "id": "25-rys",
  "name": "Rys",
  "color": "#eb79cd"
 },
 {
  "id": "26-bobr",
  "name": "Bobr",
  "color": "#eb8279"
 },
 {
  "id": "27-sysel",
  "name": "Sysel",
  "color": "#7c3aed"
 },
 {
  "id": "28-kos",
  "name": "Kos",
  "color": "#ebe179"
 },
 {
  "id": "29-medved",
  "name": "Medved",
  "color": "#98eb79"
 },
 {
  "id": "30-zajic",
  "name": "Zajic",
  "color": "#79ebb8"
 },
 {
  "id": "31-jelen",
  "name": "Jelen",
  "color": "#79c1eb"
 },
 {
  "id": "32-vlk",
  "name": "Vlk",
  "color": "#8f79eb"
 },
 {
  "id": "33-kocka",
  "name": "Kocka",
  "color": "#eb79ea"
 },
 {
  "id": "34-pes",
  "name": "Pes",
  "color": "#eb798b"
 },
 {
  "id": "35-krtek",
  "name": "Krtek",
  "color": "#ebc479"
 },
 {
  "id": "36-veverka",
  "name": "Veverka",
  "color": "#b4eb79"
 },
 {
  "id": "37-plamen",
  "name": "Plamen",
  "color": "#79eb9c"
 },
 {
  "id": "38-vlna",
  "name": "Vlna",
  "color": "#79ddeb"
 },
 {
  "id": "39-vitr",
  "name": "Vitr",
  "color": "#797feb"
 },
 {
  "id": "40-kamen",
  "name": "Kamen",
  "color": "#d179eb"
 },
 {
  "id": "41-boure",
  "name": "Boure",
  "color": "#0891b2"
 },
 {
  "id": "42-blesk",
  "name": "Blesk",
  "color": "#eb79a7"
 },
 {
  "id": "43-mraz",
  "name": "Mraz",
  "color": "#eba879"
 },
 {
  "id": "44-duha",
  "name": "Duha",
  "color": "#059669"
 },
 {
  "id": "45-mlha",
  "name": "Mlha",
  "color": "#d0eb79"
 },
 {
  "id": "46-jiskra",
  "name": "Jiskra",
  "color": "#79eb7f"
 },
 {
  "id": "47-pisek",
  "name": "Pisek",
  "color": "#79ebde"
 },
 {
  "id": "48-rosa",
  "name": "Rosa",
  "color": "#799beb"
 },
 {
  "id": "49-ada",
  "name": "Ada",
  "color": "#b579eb"
 },
 {
  "id": "50-ema",
  "name": "Ema",
  "color": "#ca8a04"
 },
 {
  "id": "51-franta",
  "name": "Franta",
  "color": "#7c3aed"
 },
 {
  "id": "52-bruno",
  "name": "Bruno",
  "color": "#eb79c4"
 },
 {
  "id": "53-cyril",
  "name": "Cyril",
  "color": "#eb8c79"
 },
 {
  "id": "54-dana",
  "name": "Dana",
  "color": "#ebea79"
 },
 {
  "id": "55-emil",
  "name": "Emil",
  "color": "#8eeb79"
 },
 {
  "id": "56-filip",
  "name": "Filip",
  "color": "#79ebc1"
 },
 {
  "id": "57-greta",
  "name": "Greta",
  "color": "#79b7eb"
 },
 {
  "id": "58-hana",
  "name": "Hana",
  "color": "#9979eb"
 },
 {
  "id": "59-ivo",
  "name": "Ivo",
  "color": "#eb79e0"
 },
 {
  "id": "60-jana",
  "name": "Jana",
  "color": "#eb7982"
 },
 {
  "id": "61-karel",
  "name": "Karel",
  "color": "#ebce79"
 },
 {
  "id": "62-lucie",
  "name": "Lucie",
  "color": "#aaeb79"
 },
 {
  "id": "63-marek",
  "name": "Marek",
  "color": "#79eba5"
 },
 {
  "id": "64-nela",
  "name": "Nela",
  "color": "#79d3eb"
 },
 {
  "id": "65-oto",
  "name": "Oto",
  "color": "#7c79eb"
 },
 {
  "id": "66-petra",
  "name": "Petra",
  "color": "#db79eb"
 },
 {
  "id": "67-radek",
  "name": "Radek",
  "color": "#eb799e"
 },
 {
  "id": "68-sara",
  "name": "Sara",
  "color": "#ebb279"
 },
 {
  "id": "69-tomas",
  "name": "Tomas",
  "color": "#c7eb79"
 },
 {
  "id": "70-vera",
  "name": "Vera",
  "color": "#79eb89"
 },
 {
  "id": "71-zora",
  "name": "Zora",
  "color": "#79ebe7"
 },
 {
  "id": "72-alois",
  "name": "Alois",
  "color": "#7991eb"
 },
 {
  "id": "73-berta",
  "name": "Berta",
  "color": "#be79eb"
 },
 {
  "id": "74-dusan",
  "name": "Dusan",
  "color": "#eb79ba"
 },
 {
  "id": "75-drak",
  "name": "Drak",
  "color": "#eb9679"
 },
 {
  "id": "76-vila",
  "name": "Vila",
  "color": "#e3eb79"
 },
 {
  "id": "77-skritek",
  "name": "Skritek",
  "color": "#85eb79"
 },
 {
  "id": "78-jednorozec",
  "name": "Jednorozec",
  "color": "#79ebcb"
 },
 {
  "id": "79-fenix",
  "name": "Fenix",
  "color": "#79adeb"
 },
 {
  "id": "80-golem",
  "name": "Golem",
  "color": "#a279eb"
 },
 {
  "id": "81-vodnik",
  "name": "Vodnik",
  "color": "#eb79d6"
 },
 {
  "id": "82-carodej",
  "name": "Carodej",
  "color": "#eb7979"
 },
 {
  "id": "83-elf",
  "name": "Elf",
  "color": "#ebd879"
 },
 {
  "id": "84-kentaur",
  "name": "Kentaur",
  "color": "#2563eb"
 },
 {
  "id": "85-trol",
  "name": "Trol",
  "color": "#a1eb79"
 },
 {
  "id": "86-nymfa",
  "name": "Nymfa",
  "color": "#ca8a04"
 },
 {
  "id": "87-sfinga",
  "name": "Sfinga",
  "color": "#79ebaf"
 },
 {
  "id": "89-gryf",
  "name": "Gryf",
  "color": "#79caeb"
 },
 {
  "id": "90-zeus",
  "name": "Zeus",
  "color": "#8679eb"
 },
 {
  "id": "91-hera",
  "name": "Hera",
  "color": "#e479eb"
 },
 {
  "id": "92-athena",
  "name": "Athena",
  "color": "#eb7994"
 },
 {
  "id": "93-apollon",
  "name": "Apollon",
  "color": "#ebbb79"
 },
 {
  "id": "95-artemis",
  "name": "Artemis",
  "color": "#bdeb79"
 },
 {
  "id": "96-hermes",
  "name": "Hermes",
  "color": "#79eb93"
 },
 {
  "id": "97-hestia",
  "name": "Hestia",
  "color": "#79e6eb"
 },
 {
  "id": "98-poseidon",
  "name": "Poseidon",
  "color": "#7988eb"
 },
 {
  "id": "99-demeter",
  "name": "Demeter",
  "color": "#c879eb"
 },
 {
  "id": "100-afrodita",
  "name": "Afrodita",
  "color": "#eb79b0"
 },
 {
  "id": "101-ares",
  "name": "Ares",
  "color": "#eb9f79"
 },
 {
  "id": "104-hefaistos",
  "name": "Hefaistos",
  "color": "#d9eb79"
 },
 {
  "id": "105-dionysos",
  "name": "Dionysos",
  "color": "#7beb79"
 },
 {
  "id": "106-persefona",
  "name": "Persefona",
  "color": "#79ebd5"
 },
 {
  "id": "107-hades",
  "name": "Hades",
  "color": "#79a4eb"
 },
 {
  "id": "109-rytir",
  "name": "Rytir",
  "color": "#ac79eb"
 },
 {
  "id": "110-lucistnik",
  "name": "Lucistnik",
  "color": "#eb79cd"
 },
 {
  "id": "111-samuraj",
  "name": "Samuraj",
  "color": "#eb8379"
 },
 {
  "id": "113-strazce",
  "name": "Strazce",
  "color": "#ebe179"
 },
 {
  "id": "114-gladiator",
  "name": "Gladiator",
  "color": "#97eb79"
 },
 {
  "id": "115-vikingr",
  "name": "Vikingr",
  "color": "#79ebb8"
 },
 {
  "id": "116-amazonka",
  "name": "Amazonka",
  "color": "#79c0eb"
 },
 {
  "id": "117-kopinik",
  "name": "Kopinik",
  "color": "#9079eb"
 },
 {
  "id": "117-obrnenec",
  "name": "Obrnenec",
  "color": "#ea580c"
 },
 {
  "id": "118-stitonos",
  "name": "Stitonos",
  "color": "#eb79e9"
 },
 {
  "id": "119-jezdec",
  "name": "Jezdec",
  "color": "#eb798b"
 },
 {
  "id": "120-zvedka",
  "name": "Zvedka",
  "color": "#ebc579"
 },
 {
  "id": "121-hlidka",
  "name": "Hlidka",
  "color": "#b3eb79"
 },
 {
  "id": "122-velitel",
  "name": "Velitel",
  "color": "#79eb9c"
 },
 {
  "id": "123-sermir",
  "name": "Sermir",
  "color": "#79dceb"
 },
 {
  "id": "124-bojovnice",
  "name": "Bojovnice",
  "color": "#797eeb"
 },
 {
  "id": "125-ochrance",
  "name": "Ochrance",
  "color": "#d279eb"
 },
 {
  "id": "126-poutnik",
  "name": "Poutnik",
  "color": "#eb79a7"
 }
];
