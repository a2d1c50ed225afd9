// The page's relay client. A page that the relay serves at <base>/p/<pair>/
// reaches the computer only through the relay's websocket: every data-layer
// request is sealed for the computer, so the relay passes text it can
// neither read nor change, and the computer's answer comes back sealed.
const CHUNK = 700000;
const MAX_BODY = 26214400;
const LONG_BODY = 1000000;
const SHORT_WAIT_MS = 90000;
const LONG_WAIT_MS = 600000;
// An answer of the computer is at most 40 MiB of body; sealed and encoded it
// stays below this many chunks. Anything beyond is not the computer's.
const MAX_ANSWER_CHUNKS = 128;
// The computer puts a message of at most 61 chunks back together; a longer
// one would be sent whole and then dropped, and fail only at the long wait.
const MAX_REQUEST_CHUNKS = 61;
const KEY_NAME = "velmar-relay-key";
const INFO = "velmar-relay-v1";
const FORWARDED = /^\/(api|avatars|project-icons)\//;

import { t } from "./i18n";

// The relay's own failures, in the page's language.
const RELAY_TOO_LARGE = "Soubor je příliš velký pro přenos přes server Velmar.";
const RELAY_NO_ANSWER = "Počítač neodpovídá.";
const failure = (text: string) => new Error(t(text));

const link = location.pathname.match(/^(.*)\/p\/([A-Za-z0-9_-]{22,64})\/?$/);
const base = link ? link[1] : "";
const pair = link ? link[2] : "";

export function inRelayMode(): boolean {
  return pair !== "";
}

const encoder = new TextEncoder();

function b64url(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function unb64url(text: string): Uint8Array<ArrayBuffer> {
  const plain = text.replace(/=+$/, "");
  if (!/^[A-Za-z0-9_-]*$/.test(plain) || plain.length % 4 === 1) throw failure(RELAY_NO_ANSWER);
  const binary = atob(plain.replace(/-/g, "+").replace(/_/g, "/") + "===".slice((plain.length + 3) % 4));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function local(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

function fragment(name: string): string {
  return new URLSearchParams(location.hash.slice(1)).get(name) ?? "";
}

// The computer's key comes with the pairing link; it is kept because the
// page drops its fragment once it is paired.
const pcName = "velmar-relay-pc-" + pair;
let computerKeyText = "";
if (pair) {
  const fromLink = fragment("k");
  if (/^[A-Za-z0-9_-]{60,120}$/.test(fromLink)) {
    computerKeyText = fromLink;
    try {
      local()?.setItem(pcName, fromLink);
    } catch {
      // Without storage the key lasts as long as this page.
    }
  } else {
    try {
      computerKeyText = local()?.getItem(pcName) ?? "";
    } catch {
      computerKeyText = "";
    }
  }
}

export function relayComputerKey(): string {
  return computerKeyText;
}

// The device token a relay link may carry, for a phone that has none yet.
export function relayLinkToken(): string {
  const token = pair ? fragment("t") : "";
  return /^[A-Za-z0-9]{20,100}$/.test(token) ? token : "";
}

export function relayLinkFragment(token: string, language: string): string {
  const parts = new URLSearchParams();
  parts.set("k", computerKeyText);
  if (token) parts.set("t", token);
  parts.set("lang", language);
  return "#" + parts.toString();
}

const ECDH = { name: "ECDH", namedCurve: "P-256" } as const;

// The phone's own key pair: made once per browser, the private half as a
// JSON Web Key beside the public half's raw form.
async function ownKeyPair(): Promise<{ secret: CryptoKey; pub: string }> {
  const store = local();
  try {
    const kept = JSON.parse(store?.getItem(KEY_NAME) ?? "null");
    if (kept && typeof kept === "object" && kept.private && typeof kept.public === "string") {
      const secret = await crypto.subtle.importKey("jwk", kept.private, ECDH, false, ["deriveBits"]);
      return { secret, pub: kept.public };
    }
  } catch {
    // A damaged key is replaced; the computer learns the new one with "hello".
  }
  const made = (await crypto.subtle.generateKey(ECDH, true, ["deriveBits"])) as CryptoKeyPair;
  const pub = b64url(new Uint8Array(await crypto.subtle.exportKey("raw", made.publicKey)));
  const jwk = await crypto.subtle.exportKey("jwk", made.privateKey);
  try {
    store?.setItem(KEY_NAME, JSON.stringify({ private: jwk, public: pub }));
  } catch {
    // Without storage the phone says "hello" with a new key on every load.
  }
  return { secret: made.privateKey, pub };
}

let keys: Promise<{ key: CryptoKey; pub: string }> | null = null;
function sharedKey(): Promise<{ key: CryptoKey; pub: string }> {
  keys ??= (async () => {
    const own = await ownKeyPair();
    const computer = await crypto.subtle.importKey("raw", unb64url(computerKeyText), ECDH, false, []);
    const bits = await crypto.subtle.deriveBits({ name: "ECDH", public: computer }, own.secret, 256);
    const material = await crypto.subtle.importKey("raw", bits, "HKDF", false, ["deriveKey"]);
    const key = await crypto.subtle.deriveKey(
      { name: "HKDF", hash: "SHA-256", salt: encoder.encode(pair), info: encoder.encode(INFO) },
      material,
      { name: "AES-GCM", length: 256 },
      false,
      ["encrypt", "decrypt"],
    );
    return { key, pub: own.pub };
  })();
  keys.catch(() => (keys = null));
  return keys;
}

interface Waiting {
  parts: (string | null)[] | null;
  resolve: (answer: any) => void;
  reject: (error: Error) => void;
  socket: WebSocket | null;  // the connection the request went out on
}

const waiting = new Map<string, Waiting>();
let ready: Promise<WebSocket> | null = null;

function connect(): Promise<WebSocket> {
  const opening = new Promise<WebSocket>((resolve, reject) => {
    const scheme = location.protocol === "https:" ? "wss" : "ws";
    const address = `${scheme}://${location.host}${base}/ws/phone?pair=${encodeURIComponent(pair)}&t=${encodeURIComponent(computerKeyText)}`;
    let socket: WebSocket;
    let wasOnline = false;
    try {
      socket = new WebSocket(address);
    } catch {
      reject(failure(RELAY_NO_ANSWER));
      return;
    }
    socket.onmessage = (event) => {
      if (typeof event.data !== "string") return;
      let frame: any = null;
      try {
        frame = JSON.parse(event.data);
      } catch {
        return;
      }
      if (!frame || typeof frame !== "object") return;
      if (frame.t === "pc" && frame.online === false && wasOnline) {
        // A computer that left has forgotten this phone and its requests:
        // they fail now, and the next request connects afresh.
        if (ready === opening) ready = null;
        socket.close();
      } else if (frame.t === "pc" && frame.online === true) {
        wasOnline = true;
        // The computer forgets a phone's key when it reconnects, so every
        // "online" is answered with a new "hello".
        sharedKey().then(
          ({ pub }) => {
            if (socket.readyState !== WebSocket.OPEN) return;
            socket.send(JSON.stringify({ t: "hello", pub }));
            resolve(socket);
          },
          () => {
            reject(failure(RELAY_NO_ANSWER));
            socket.close();
          },
        );
      } else if (frame.t === "msg" && typeof frame.d === "string") {
        collect(socket, frame.d);
      }
    };
    socket.onclose = () => {
      if (ready === opening) ready = null;
      reject(failure(RELAY_NO_ANSWER));
      for (const [id, entry] of waiting) {
        if (entry.socket !== socket) continue;
        waiting.delete(id);
        entry.reject(failure(RELAY_NO_ANSWER));
      }
    };
  });
  opening.catch(() => {
    if (ready === opening) ready = null;
  });
  return opening;
}

function collect(socket: WebSocket, line: string): void {
  const first = line.indexOf(":");
  const second = line.indexOf(":", first + 1);
  const third = line.indexOf(":", second + 1);
  if (first < 0 || second < 0 || third < 0) return;
  const id = line.slice(0, first);
  const entry = waiting.get(id);
  if (!entry || entry.socket !== socket) return;
  const iText = line.slice(first + 1, second);
  const nText = line.slice(second + 1, third);
  if (!/^\d{1,4}$/.test(iText) || !/^\d{1,4}$/.test(nText)) return;
  const i = Number(iText);
  const n = Number(nText);
  const chunk = line.slice(third + 1);
  if (n < 1 || n > MAX_ANSWER_CHUNKS || i >= n || chunk.length > CHUNK) return;
  if (!entry.parts) entry.parts = new Array<string | null>(n).fill(null);
  if (entry.parts.length !== n) return;
  entry.parts[i] = chunk;
  if (entry.parts.some((part) => part === null)) return;
  const sealed = entry.parts.join("");
  waiting.delete(id);
  void open(sealed).then(entry.resolve, () => entry.reject(failure(RELAY_NO_ANSWER)));
}

async function open(sealed: string): Promise<any> {
  const all = unb64url(sealed);
  if (all.length < 28) throw failure(RELAY_NO_ANSWER);
  const { key } = await sharedKey();
  const plain = await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: all.subarray(0, 12), additionalData: encoder.encode("c2p") },
    key,
    all.subarray(12),
  );
  const answer = JSON.parse(new TextDecoder().decode(plain));
  if (!answer || typeof answer !== "object") throw failure(RELAY_NO_ANSWER);
  return answer;
}

async function seal(text: string): Promise<string> {
  const { key } = await sharedKey();
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const sealed = new Uint8Array(
    await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: encoder.encode("p2c") }, key, encoder.encode(text)),
  );
  const all = new Uint8Array(12 + sealed.length);
  all.set(nonce, 0);
  all.set(sealed, 12);
  return b64url(all);
}

function requestId(): string {
  return Array.from(crypto.getRandomValues(new Uint32Array(3))).join("").slice(0, 24);
}

async function bodyBytes(body: BodyInit | null | undefined): Promise<Uint8Array<ArrayBuffer>> {
  if (body == null) return new Uint8Array(0);
  if (body instanceof Blob && body.size > MAX_BODY) throw failure(RELAY_TOO_LARGE);
  return new Uint8Array(await new Response(body).arrayBuffer());
}

// The relay's look-alike of fetch for the data layer: the same path, method,
// headers and body, answered with the computer's status, type and body.
export async function relayFetch(path: string, init: RequestInit = {}): Promise<Response> {
  const url = new URL(path, location.origin);
  if (url.origin !== location.origin || !FORWARDED.test(url.pathname)) throw failure(RELAY_NO_ANSWER);
  const body = await bodyBytes(init.body);
  if (body.length > MAX_BODY) throw failure(RELAY_TOO_LARGE);
  const headers: Record<string, string> = {};
  new Headers(init.headers ?? {}).forEach((value, name) => (headers[name] = value));
  const id = requestId();
  let timer = 0;
  const answer = new Promise<any>((resolve, reject) => {
    waiting.set(id, { parts: null, resolve, reject, socket: null });
    // The wait covers reaching the computer too: a computer that stays
    // offline ends the request like one that never answers.
    timer = window.setTimeout(
      () => {
        waiting.delete(id);
        reject(failure(RELAY_NO_ANSWER));
      },
      body.length > LONG_BODY ? LONG_WAIT_MS : SHORT_WAIT_MS,
    );
  });
  answer.catch(() => undefined);
  let opened: any;
  try {
    const socket = await Promise.race([(ready ??= connect()), answer]);
    const entry = waiting.get(id);
    if (!entry) {
      await answer;
      throw failure(RELAY_NO_ANSWER);
    }
    entry.socket = socket;
    const request = { id, ts: Date.now(), m: init.method ?? "GET", p: url.pathname + url.search, h: headers, b: b64url(body) };
    const text = await seal(JSON.stringify(request));
    const n = Math.max(1, Math.ceil(text.length / CHUNK));
    if (n > MAX_REQUEST_CHUNKS) throw failure(RELAY_TOO_LARGE);
    for (let i = 0; i < n; i++) socket.send(JSON.stringify({ t: "msg", d: `${id}:${i}:${n}:${text.slice(i * CHUNK, (i + 1) * CHUNK)}` }));
    opened = await answer;
  } finally {
    waiting.delete(id);
    clearTimeout(timer);
  }
  const given = opened.s;
  const status = Number.isInteger(given) && given >= 200 && given <= 599 ? given : 502;
  const bytes = typeof opened.b === "string" ? unb64url(opened.b) : new Uint8Array(0);
  const empty = [204, 205, 304].includes(status);
  return new Response(empty ? null : bytes, {
    status,
    headers: { "content-type": typeof opened.ty === "string" && opened.ty ? opened.ty : "application/octet-stream" },
  });
}
