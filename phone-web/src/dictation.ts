// Dictation: the microphone's samples as 16 kHz signed 16-bit, packed as
// s16dz (deltas, low bytes then high bytes, zlib) when that is smaller.
import { api } from "./api";

export interface DictationSession {
  stop(): Promise<string>;
}

export function resampleTo16k(input: Float32Array, rate: number): Float32Array {
  if (rate === 16000) return input;
  const length = Math.floor((input.length * 16000) / rate);
  const out = new Float32Array(length);
  for (let i = 0; i < length; i++) {
    const from = Math.floor((i * rate) / 16000);
    const to = Math.max(from + 1, Math.floor(((i + 1) * rate) / 16000));
    let sum = 0;
    let count = 0;
    for (let j = from; j < to && j < input.length; j++, count++) sum += input[j];
    out[i] = count ? sum / count : 0;
  }
  return out;
}

export function toInt16(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) out[i] = Math.max(-32768, Math.min(32767, Math.round(samples[i] * 32767)));
  return out;
}

export function plainBytes(samples: Int16Array): Uint8Array {
  const out = new Uint8Array(samples.length * 2);
  for (let i = 0; i < samples.length; i++) {
    out[2 * i] = samples[i] & 0xff;
    out[2 * i + 1] = (samples[i] >> 8) & 0xff;
  }
  return out;
}

export function deltaPlanes(samples: Int16Array): Uint8Array {
  const n = samples.length;
  const out = new Uint8Array(2 * n);
  let previous = 0;
  for (let i = 0; i < n; i++) {
    const delta = (samples[i] - previous) & 0xffff;
    previous = samples[i];
    out[i] = delta & 0xff;
    out[n + i] = delta >> 8;
  }
  return out;
}

export function undoDeltaPlanes(planes: Uint8Array, n: number): Int16Array {
  const out = new Int16Array(n);
  let previous = 0;
  for (let i = 0; i < n; i++) {
    previous = (previous + (planes[i] | (planes[n + i] << 8))) & 0xffff;
    out[i] = previous;
  }
  return out;
}

async function through(stream: CompressionStream | DecompressionStream, bytes: Uint8Array): Promise<Uint8Array> {
  const buffer = await new Response(new Blob([bytes as BlobPart]).stream().pipeThrough(stream)).arrayBuffer();
  return new Uint8Array(buffer);
}

export async function packS16dz(samples: Int16Array): Promise<Uint8Array | null> {
  if (typeof CompressionStream === "undefined" || typeof DecompressionStream === "undefined") return null;
  try {
    const n = samples.length;
    const compressed = await through(new CompressionStream("deflate"), deltaPlanes(samples));
    if (4 + compressed.length >= 2 * n) return null;
    const back = undoDeltaPlanes(await through(new DecompressionStream("deflate"), compressed), n);
    for (let i = 0; i < n; i++) if (back[i] !== samples[i]) return null;
    const out = new Uint8Array(4 + compressed.length);
    new DataView(out.buffer).setUint32(0, n, true);
    out.set(compressed, 4);
    return out;
  } catch {
    return null;
  }
}

export async function startDictation(lang: string): Promise<DictationSession> {
  if (!navigator.mediaDevices?.getUserMedia)
    throw new Error("Mikrofon zatím použijte přes klávesnici iPhonu. Tady půjde po zapnutí HTTPS.");
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  const context = new AudioContext();
  if (context.state !== "running") await context.resume();
  const source = context.createMediaStreamSource(stream);
  const processor = context.createScriptProcessor(4096, 1, 1);
  const silent = context.createGain();
  silent.gain.value = 0;
  const blocks: Float32Array[] = [];
  processor.onaudioprocess = (event) => blocks.push(new Float32Array(event.inputBuffer.getChannelData(0)));
  source.connect(processor);
  processor.connect(silent);
  silent.connect(context.destination);
  void api.warm();
  return {
    async stop() {
      await new Promise((done) => setTimeout(done, 150));
      source.disconnect();
      processor.disconnect();
      silent.disconnect();
      for (const track of stream.getTracks()) track.stop();
      const rate = context.sampleRate;
      await context.close();
      const total = blocks.reduce((sum, b) => sum + b.length, 0);
      if (!total) throw new Error("Diktování se nepovedlo.");
      const joined = new Float32Array(total);
      let at = 0;
      for (const block of blocks) {
        joined.set(block, at);
        at += block.length;
      }
      const mono = resampleTo16k(joined, rate);
      let peak = 0;
      for (const x of mono) peak = Math.max(peak, Math.abs(x));
      if (mono.length > 8000 && peak < 0.0005)
        throw new Error("Mikrofon nahrál jen ticho. Zkontrolujte, že má Velmar v nastavení telefonu povolený mikrofon.");
      const samples = toInt16(mono);
      const packed = await packS16dz(samples);
      const answer = await api.transcribe(packed ?? plainBytes(samples), lang, packed ? "s16dz" : "s16");
      const text = typeof answer.text === "string" ? answer.text.trim() : "";
      if (!text) throw new Error("Nic jsem neslyšel. Zkuste to znovu.");
      return text;
    },
  };
}
