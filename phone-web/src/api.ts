// The one data layer: every screen reaches the computer through these calls.
import { hostDataLayer } from "./host";
import { inRelayMode, relayFetch } from "./relay";
const TOKEN_KEY = "velmar-token";

// A page served by the relay reaches the computer only through it.
const reach = (path: string, init: RequestInit) => (inRelayMode() ? relayFetch(path, init) : fetch(path, init));

export function storedToken(): string {
  try {
    return localStorage.getItem(TOKEN_KEY) ?? "";
  } catch {
    return "";
  }
}

export function storeToken(token: string | null): void {
  try {
    if (token === null) localStorage.removeItem(TOKEN_KEY);
    else localStorage.setItem(TOKEN_KEY, token);
  } catch {
    // Without storage the page goes on; pairing is then lost on reload.
  }
}

export const NO_ANSWER = "Počítač neodpovídá.";

async function call(path: string, body?: unknown, raw?: { bytes: BodyInit; headers: Record<string, string> }): Promise<any> {
  const token = storedToken();
  const headers: Record<string, string> = { Authorization: "Bearer " + token };
  let init: RequestInit = { method: "GET", headers, cache: "no-store" };
  if (raw) {
    Object.assign(headers, raw.headers);
    init = { method: "POST", headers, body: raw.bytes };
  } else if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init = { method: "POST", headers, body: JSON.stringify(body) };
  }
  const response = await reach(path, init);
  let answer: any = {};
  try {
    answer = await response.json();
  } catch {
    answer = {};
  }
  if (answer === null || typeof answer !== "object") answer = {};
  if (response.status === 401 && token) {
    // A lost pairing shows the pairing view after the reload, not an error loop.
    storeToken(null);
    location.reload();
  }
  if (!response.ok) throw new Error(typeof answer.error === "string" && answer.error ? answer.error : NO_ANSWER);
  return answer;
}

const q = (value: string) => encodeURIComponent(value);

const real = {
  state: () => call("/api/state"),
  chat: (agent: string, conversation: string) =>
    call("/api/chat?agent=" + q(agent) + (conversation ? "&conversation=" + q(conversation) : "")),
  conversations: (agent: string) => call("/api/conversations?agent=" + q(agent)),
  choices: (agent: string, conversation: string) => call("/api/choices?agent=" + q(agent) + "&conversation=" + q(conversation)),
  setChoice: (body: unknown) => call("/api/choice", body),
  createProject: (name: string, description: string) => call("/api/project", { name, description }),
  createAgent: (body: { name: string; role: string; projectId: string; permission: string; avatar: string }) => call("/api/agent", body),
  async send(agentId: string, conversationId: string, text: string, files: File[]) {
    const paths: string[] = [];
    for (const file of files) {
      const uploaded = await call("/api/upload", undefined, {
        bytes: file,
        headers: { "X-File-Name": q(file.name), "Content-Type": "application/octet-stream" },
      });
      if (typeof uploaded.path === "string") paths.push(uploaded.path);
    }
    return call("/api/send", { agentId, conversationId, text, files: paths });
  },
  decide: (taskId: string, approve: boolean) => call("/api/decide", { taskId, approve }),
  cancel: (taskId: string) => call("/api/cancel", { taskId }),
  newChat: (agentId: string, projectId: string) => call("/api/new-chat", { agentId, projectId }),
  post: (postId: string, approve: boolean) => call("/api/post", { postId, approve }),
  todo: (body: unknown) => call("/api/todo", body),
  pair: (code: string, name: string) => call("/api/pair", { code, name }),
  warm: () => call("/api/transcribe-warm", {}).catch(() => undefined),
  transcribe: (bytes: Uint8Array, lang: string, form: string) =>
    call("/api/transcribe", undefined, {
      bytes: bytes as unknown as BodyInit,
      headers: { "Content-Type": "application/octet-stream", "X-Velmar-Lang": lang, "X-Velmar-Audio": form },
    }),
  async picture(path: string): Promise<string> {
    const response = await reach(path, { headers: { Authorization: "Bearer " + storedToken() } });
    if (!response.ok) throw new Error("Obrázek není k dispozici.");
    return URL.createObjectURL(await response.blob());
  },
};

// A host may replace the whole data layer by setting VELMAR_API first.
export const api: typeof real = hostDataLayer() ?? real;
