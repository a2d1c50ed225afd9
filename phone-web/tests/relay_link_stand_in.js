// The phone page's relay client as the relay tests need it, loaded into the
// page before its own script: on a page served by the relay at
// /p/<pair>/, the page's calls to /api/, /avatars/ and /project-icons/ go
// sealed over the relay's websocket instead of plain HTTP. The page keeps
// its key pair under "velmar-relay-key" and the computer's key (the
// pairing link's `k`) under "velmar-relay-pc-<pair>"; it says "hello" when
// the relay reports the computer online, seals requests with "p2c" in
// "msg" chunks of 700,000 characters, and opens answers with "c2p".
(() => {
  const match = location.pathname.match(/^\/p\/([A-Za-z0-9_-]+)\//);
  if (!match) return;
  const pair = match[1];
  const subtle = crypto.subtle;
  const encoder = new TextEncoder();
  const CHUNK = 700000;
  window.__relayStats = { sent: 0, answered: 0 };

  const b64url = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  };
  const unb64url = (text) => {
    const plain = text.replace(/=+$/, "").replace(/-/g, "+").replace(/_/g, "/");
    const binary = atob(plain + "===".slice((plain.length + 3) % 4));
    return Uint8Array.from(binary, (c) => c.charCodeAt(0));
  };

  const pcName = "velmar-relay-pc-" + pair;
  const fromLink = new URLSearchParams(location.hash.slice(1)).get("k");
  if (fromLink) localStorage.setItem(pcName, fromLink);
  const pcText = localStorage.getItem(pcName) || "";

  const keys = (async () => {
    let own = null;
    try {
      own = JSON.parse(localStorage.getItem("velmar-relay-key") || "null");
    } catch {
      own = null;
    }
    if (!own) {
      const made = await subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, true, ["deriveBits"]);
      own = await subtle.exportKey("jwk", made.privateKey);
      localStorage.setItem("velmar-relay-key", JSON.stringify(own));
    }
    const secret = await subtle.importKey("jwk", own, { name: "ECDH", namedCurve: "P-256" }, false, ["deriveBits"]);
    const pub = new Uint8Array(65);
    pub[0] = 4;
    pub.set(unb64url(own.x), 1);
    pub.set(unb64url(own.y), 33);
    const computer = await subtle.importKey("raw", unb64url(pcText), { name: "ECDH", namedCurve: "P-256" }, false, []);
    const bits = await subtle.deriveBits({ name: "ECDH", public: computer }, secret, 256);
    const base = await subtle.importKey("raw", bits, "HKDF", false, ["deriveKey"]);
    const key = await subtle.deriveKey(
      { name: "HKDF", hash: "SHA-256", salt: encoder.encode(pair), info: encoder.encode("velmar-relay-v1") },
      base, { name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
    return { key, pub: b64url(pub) };
  })();

  const waiting = new Map();  // request id → { parts, resolve, reject, timer }
  let ready = null;
  const connect = () => {
    ready = new Promise((resolve, reject) => {
      const scheme = location.protocol === "https:" ? "wss" : "ws";
      const socket = new WebSocket(`${scheme}://${location.host}/ws/phone?pair=${pair}&t=${pcText}`);
      socket.onmessage = async (event) => {
        let frame = null;
        try {
          frame = JSON.parse(event.data);
        } catch {
          return;
        }
        if (frame.t === "pc" && frame.online) {
          socket.send(JSON.stringify({ t: "hello", pub: (await keys).pub }));
          resolve(socket);
        } else if (frame.t === "msg" && typeof frame.d === "string") {
          void collect(frame.d);
        }
      };
      socket.onclose = () => {
        ready = null;
        reject(new Error("the relay closed the connection"));
        for (const entry of waiting.values()) entry.reject(new Error("the relay closed the connection"));
        waiting.clear();
      };
    });
    ready.catch(() => undefined);
    return ready;
  };

  const collect = async (line) => {
    const parts = line.split(":");
    if (parts.length < 4) return;
    const [id, i, n] = parts;
    const chunk = parts.slice(3).join(":");
    const entry = waiting.get(id);
    if (!entry) return;
    if (!entry.parts) entry.parts = new Array(Number(n)).fill(null);
    entry.parts[Number(i)] = chunk;
    if (entry.parts.some((part) => part === null)) return;
    waiting.delete(id);
    clearTimeout(entry.timer);
    try {
      const all = unb64url(entry.parts.join(""));
      const opened = await subtle.decrypt(
        { name: "AES-GCM", iv: all.subarray(0, 12), additionalData: encoder.encode("c2p") }, (await keys).key, all.subarray(12));
      entry.resolve(JSON.parse(new TextDecoder().decode(opened)));
    } catch (error) {
      entry.reject(error);
    }
  };

  const plainFetch = window.fetch.bind(window);
  window.fetch = async (input, init = {}) => {
    const url = new URL(typeof input === "string" ? input : input.url, location.href);
    if (url.origin !== location.origin || !/^\/(api|avatars|project-icons)\//.test(url.pathname)) return plainFetch(input, init);
    const socket = await (ready || connect());
    const { key } = await keys;
    const headers = {};
    new Headers(init.headers || {}).forEach((value, name) => (headers[name] = value));
    const body = init.body == null ? new Uint8Array(0) : new Uint8Array(await new Response(init.body).arrayBuffer());
    if (body.length > 26214400) throw new Error("Too large for the relay");
    const id = Array.from(crypto.getRandomValues(new Uint32Array(3))).join("").slice(0, 24);
    const request = { id, ts: Date.now(), m: init.method || "GET", p: url.pathname + url.search, h: headers, b: b64url(body) };
    const nonce = crypto.getRandomValues(new Uint8Array(12));
    const sealed = new Uint8Array(await subtle.encrypt(
      { name: "AES-GCM", iv: nonce, additionalData: encoder.encode("p2c") }, key, encoder.encode(JSON.stringify(request))));
    const all = new Uint8Array(12 + sealed.length);
    all.set(nonce, 0);
    all.set(sealed, 12);
    const text = b64url(all);
    const answer = new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiting.delete(id);
        reject(new Error("no answer through the relay"));
      }, body.length > 1000000 ? 600000 : 90000);
      waiting.set(id, { parts: null, resolve, reject, timer });
    });
    const n = Math.max(1, Math.ceil(text.length / CHUNK));
    for (let i = 0; i < n; i++) socket.send(JSON.stringify({ t: "msg", d: `${id}:${i}:${n}:${text.slice(i * CHUNK, (i + 1) * CHUNK)}` }));
    window.__relayStats.sent += 1;
    const opened = await answer;
    window.__relayStats.answered += 1;
    const status = typeof opened.s === "number" ? opened.s : 502;
    const bytes = typeof opened.b === "string" ? unb64url(opened.b) : new Uint8Array(0);
    const empty = [101, 204, 205, 304].includes(status);
    return new Response(empty ? null : bytes, {
      status,
      headers: { "content-type": typeof opened.ty === "string" ? opened.ty : "application/octet-stream" },
    });
  };
})();
