// Makes the browser-side vectors of the relay envelope with Node's WebCrypto,
// the same API the phone page uses. Run once; its output is committed as
// vectors.json and the C++ side is tested against it:
//   node tests/relay/make_vectors.mjs > tests/relay/vectors.json
import { webcrypto as crypto } from "node:crypto";

const subtle = crypto.subtle;
const b64url = (bytes) => Buffer.from(bytes).toString("base64url");
const text = (s) => new TextEncoder().encode(s);

async function keyPair() {
  return subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, true, ["deriveBits"]);
}

async function phoneKey(privateKey, publicKey, pair) {
  const bits = await subtle.deriveBits({ name: "ECDH", public: publicKey }, privateKey, 256);
  const base = await subtle.importKey("raw", bits, "HKDF", false, ["deriveKey"]);
  const key = await subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: text(pair), info: text("velmar-relay-v1") },
    base, { name: "AES-GCM", length: 256 }, true, ["encrypt", "decrypt"]);
  return { bits: new Uint8Array(bits), key };
}

async function seal(key, plaintext, label) {
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const sealed = await subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: text(label) }, key, text(plaintext));
  const all = new Uint8Array(12 + sealed.byteLength);
  all.set(nonce, 0);
  all.set(new Uint8Array(sealed), 12);
  return { nonce: b64url(nonce), sealed: b64url(all) };
}

function compressed(raw) {
  const out = new Uint8Array(33);
  out[0] = (raw[64] & 1) ? 0x03 : 0x02;
  out.set(raw.slice(1, 33), 1);
  return out;
}

const cases = [];
for (let n = 0; n < 4; n++) {
  const computer = await keyPair();
  const phone = await keyPair();
  const pair = b64url(crypto.getRandomValues(new Uint8Array(18)));
  const computerJwk = await subtle.exportKey("jwk", computer.privateKey);
  const computerRaw = new Uint8Array(await subtle.exportKey("raw", computer.publicKey));
  const phoneRaw = new Uint8Array(await subtle.exportKey("raw", phone.publicKey));
  // The phone's side: its private key with the computer's public key.
  const { bits, key } = await phoneKey(phone.privateKey, computer.publicKey, pair);
  const rawKey = new Uint8Array(await subtle.exportKey("raw", key));
  const request = JSON.stringify({ id: String(1000 + n), ts: 1767225600000 + n, m: "GET", p: "/api/state", h: {}, b: "" });
  const answer = JSON.stringify({ id: String(1000 + n), s: 200, ty: "application/json", b: b64url(text("{\"ok\":true}")) });
  const p2c = await seal(key, request, "p2c");
  const c2p = await seal(key, answer, "c2p");
  const empty = await seal(key, "", "p2c");
  cases.push({
    pair,
    computerKey: computerJwk.d,
    computerPublic: b64url(computerRaw),
    phonePublic: b64url(phoneRaw),
    phonePublicCompressed: b64url(compressed(phoneRaw)),
    sharedBits: b64url(bits),
    phoneKey: b64url(rawKey),
    request, p2c: p2c.sealed,
    answer, c2pNonce: c2p.nonce, c2p: c2p.sealed,
    emptyP2c: empty.sealed,
  });
}
process.stdout.write(JSON.stringify({ cases }, null, 1) + "\n");
