import { dispatch, setTransport, type CommandMessage } from '../src/bridge';
import { titleFromMessages } from '../src/lib/conversations';

// A small in-memory stand-in for the backend's command contract, for
// component tests. Commands listed in `missing` answer as unbuilt ones do.
export interface FakeState {
  agents: Record<string, unknown>[];
  projects: Record<string, unknown>[];
  accounts: Record<string, unknown>[];
  settings: Record<string, unknown>[];
  usageDays: Record<string, unknown>[];
  tasks: Record<string, unknown>[];
  conversations: { id: string; title: string; agentId: string; timestamp: number; organization: Record<string, unknown>; messages: Record<string, unknown>[] }[];
  prefs: Record<string, string>;
  // What the user's gh would read from the connected repository.
  github: { repository: Record<string, unknown>; issues: { number: number; title: string }[] };
  // What publish_action answers for an action (an Error is thrown as its message).
  publishAnswers?: Record<string, unknown>;
  // The promotion accounts promotion_account_action lists (display copies).
  promotionAccounts?: Record<string, unknown>[];
}

export function makeBackend(options: { missing?: string[]; state?: Partial<FakeState>; refuse?: Record<string, string>; unconfined?: boolean } = {}) {
  const state: FakeState = {
    agents: [],
    projects: [],
    accounts: [],
    settings: [],
    usageDays: [],
    tasks: [],
    conversations: [],
    prefs: {},
    github: { repository: { repository: 'octo/hello', defaultBranch: 'main', private: false }, issues: [] },
    ...options.state,
  };
  const sent: CommandMessage[] = [];
  let listenId = 1;
  const missing = new Set(options.missing ?? []);
  // A held search answers only once released.
  let held: Promise<void> | null = null;
  // What the native file dialog answers next, in order; null is a cancel.
  const dialogAnswers: (string | null)[] = [];

  const workspace = (action: string, payload: Record<string, unknown>): unknown => {
    switch (action) {
      case 'bootstrap':
        return { agents: state.agents, projects: state.projects, accounts: state.accounts, settings: state.settings, imports: [], memory: [], tasks: state.tasks, taskIds: state.tasks.map((t) => t.id), taskEpoch: 'e1', taskGeneration: 1, tasksDelta: false, restDigest: 'd1' };
      case 'search': {
        const q = typeof payload.query === 'string' ? payload.query.toLowerCase() : '';
        const project = typeof payload.project === 'string' ? payload.project : '';
        const items = state.conversations
          .filter((c) => !project || c.organization.projectId === project)
          .map((c) => {
            const { messages, ...rest } = c;
            const hit = q ? messages.find((m) => String(m.text).toLowerCase().includes(q)) : undefined;
            if (q && !hit && !c.title.toLowerCase().includes(q)) return null;
            if (!hit) return rest;
            const text = String(hit.text);
            const at = text.toLowerCase().indexOf(q);
            return { ...rest, snippet: `${text.slice(0, at)}\u0002${text.slice(at, at + q.length)}\u0003${text.slice(at + q.length)}` };
          })
          .filter((c): c is NonNullable<typeof c> => c !== null);
        const pinned = items.filter((c) => c.organization.pinned === true);
        const rest = items.filter((c) => c.organization.pinned !== true);
        return { total: items.length, items: [...pinned, ...rest], related: [], indexing: false };
      }
      case 'conversation': {
        const c = state.conversations.find((x) => x.id === payload.id);
        if (!c) throw new Error('Local database operation failed; data was not reset');
        return { header: { id: c.id, title: c.title, agentId: c.agentId, timestamp: c.timestamp }, organization: c.organization, messages: c.messages };
      }
      case 'firstMessageTitles': {
        const titles: Record<string, string> = {};
        for (const id of payload.ids as string[]) {
          const c = state.conversations.find((x) => x.id === id);
          const title = c ? titleFromMessages(c.messages as { role: string; text?: string }[]) : null;
          if (title) titles[id] = title;
        }
        return { titles };
      }
      case 'organize': {
        const c = state.conversations.find((x) => x.id === payload.id)!;
        Object.assign(c.organization, payload.patch);
        return c.organization;
      }
      case 'assignConversations': {
        for (const id of payload.ids as string[]) {
          const c = state.conversations.find((x) => x.id === id)!;
          c.organization.projectId = String(payload.projectId);
        }
        return true;
      }
      case 'detectCli':
        return payload.method === 'codex' ? '/usr/local/bin/codex' : null;
      case 'deleteConversation': {
        state.conversations = state.conversations.filter((c) => c.id !== payload.id);
        return true;
      }
      case 'deleteEntity': {
        const kind = payload.kind as 'agents' | 'projects' | 'accounts';
        state[kind] = state[kind].filter((r) => r.id !== payload.id);
        return true;
      }
      case 'newConversation': {
        const id = `c${state.conversations.length + 1}`;
        state.conversations.unshift({ id, title: 'New conversation', agentId: String(payload.agentId), timestamp: 1_700_000_000, organization: payload.projectId ? { projectId: String(payload.projectId) } : {}, messages: [] });
        return { id };
      }
      case 'save': {
        const kind = payload.kind as 'agents' | 'projects' | 'accounts';
        const value = payload.value as Record<string, unknown>;
        const list = state[kind];
        const at = list.findIndex((r) => r.id === value.id);
        if (at >= 0) list[at] = value;
        else list.push(value);
        return true;
      }
      case 'backups':
        return backups;
      case 'backupPolicy':
        return { policy, status: { status: 'ok', lastAt: 1_700_000_000, nextAt: 1_700_043_200 } };
      case 'saveBackupPolicy':
        Object.assign(policy, payload);
        return policy;
      case 'backup':
        backups.unshift({ filename: 'workspace-manual-2-b.sqlite3', bytes: 4096, createdAt: 1_700_000_100 });
        return { path: '/ws/backups/workspace-manual-2-b.sqlite3' };
      case 'previewBackup':
        return { filename: payload.filename, token: 'tok', bytes: 8192, schema: 1, counts: { tasks: 3, conversations: 2, messages: 9, agents: 1, projects: 0 } };
      case 'restoreBackup':
        if (payload.confirmed !== true || payload.token !== 'tok') throw new Error('Preview the backup first');
        return { restored: true, filename: payload.filename, safetyBackup: '/ws/backups/workspace-9-s.sqlite3', at: 1, connectionsNeedCheck: true, preferencesRestored: 2, preferencesFailed: [] };
      case 'approval': {
        const task = state.tasks.find((t) => t.id === payload.id);
        if (!task) throw new Error('Unknown run');
        return { status: 'pending', action: `Answer only: ${String(task.prompt)}`, requestMessages: task.requestMessages ?? [] };
      }
      case 'agentFolders': {
        // The folder guard's listing of a base folder, as the engine answers it.
        if (payload.base !== '/home/me/Work') throw new Error('The folder does not exist');
        const saved = state.settings.find((r) => r.id === 'agent-folders');
        const allowed = saved?.base === payload.base && Array.isArray(saved.allowed) ? (saved.allowed as string[]) : [];
        return { base: payload.base, folders: ['Clients', 'Passwords'].map((name) => ({ name, sensitive: name === 'Passwords', allowed: allowed.includes(name), changed: 1 })) };
      }
      case 'saveAgentFolders': {
        state.settings = [...state.settings.filter((r) => r.id !== 'agent-folders'), { id: 'agent-folders', base: payload.base, allowed: payload.allowed }];
        return true;
      }
      default:
        throw new Error('Unsupported workspace operation');
    }
  };
  // Data reads of a connection, as the backend keeps them: the preview and
  // the approved snapshot live among the settings records.
  const scopeOf = (c: Record<string, unknown>) => JSON.stringify([c.repository, c.agentId, c.projectId, c.githubIdentity]);
  const upsert = (record: Record<string, unknown>) => {
    const at = state.settings.findIndex((r) => r.id === record.id);
    if (at >= 0) state.settings[at] = record;
    else state.settings.push(record);
  };
  let reads = 0;
  const connection = (action: string, payload: Record<string, unknown>): unknown => {
    switch (action) {
      case 'preview-data': {
        if (payload.confirmed !== true) throw new Error('Confirm this selected read from GitHub first');
        const c = state.settings.find((r) => r.id === payload.id && r.kind === 'service-connection' && r.status === 'connected');
        if (!c) throw new Error('Connection is disconnected; explicitly review and reconnect');
        const read =
          payload.operation === 'issues'
            ? { items: state.github.issues }
            : payload.operation === 'file'
              ? { path: payload.path, commitSha: 'c0ffee', content: `text of ${String(payload.path)}` }
              : state.github.repository;
        const preview = {
          id: `connection-preview:${c.id}`,
          kind: 'connection-preview',
          connectionId: c.id,
          connectionDigest: scopeOf(c),
          enabled: false,
          data: { content: JSON.stringify(read, null, 2), operation: payload.operation, path: '', repository: c.repository, fetchedAt: 1_700_000_000 },
          digest: `digest-${++reads}`,
        };
        upsert(preview);
        return preview;
      }
      case 'apply-data': {
        if (payload.confirmed !== true) throw new Error('Review data and approve its AI account/agent/project scope first');
        const preview = state.settings.find((r) => r.id === payload.previewId && r.kind === 'connection-preview');
        if (!preview) throw new Error('Data preview not found');
        const c = state.settings.find((r) => r.id === preview.connectionId)!;
        if (preview.digest !== payload.digest || preview.connectionDigest !== scopeOf(c))
          throw new Error('Preview changed, was revoked or expired; read again before approval');
        const data = preview.data as Record<string, unknown>;
        const snapshot = { ...preview, id: `connection-snapshot:${c.id}:${data.operation}`, kind: 'connection-snapshot', enabled: true };
        upsert(snapshot);
        return snapshot;
      }
      case 'disable-data': {
        const snapshot = state.settings.find((r) => r.id === payload.id && r.kind === 'connection-snapshot');
        if (!snapshot) throw new Error('Snapshot not found');
        snapshot.enabled = false;
        return snapshot;
      }
      default:
        throw new Error('Unsupported connection operation');
    }
  };
  const backups: Record<string, unknown>[] = [{ filename: 'workspace-auto-1-a.zip', bytes: 2048, createdAt: 1_700_000_000 }];
  const policy = { enabled: true, intervalHours: 12, keep: 6 };

  setTransport({
    // Answers travel as JSON in the real window: no object is shared with the store.
    post: async (message) => {
      const answer = await answerOf(message);
      return answer === undefined ? undefined : JSON.parse(JSON.stringify(answer));
    },
  });

  async function answerOf(message: CommandMessage): Promise<unknown> {
    {
      sent.push(message);
      const { name, args } = message;
      if (missing.has(name)) throw new Error(`The command ${name} is not available: it is not built in this version of Velmar`);
      if (options.refuse?.[name]) throw new Error(options.refuse[name]);
      switch (name) {
        case 'startup_database_status':
          return { error: null, recoverable: true, locked: false, redirected: null, agentsConfined: !options.unconfined };
        case 'app_version':
          return '0.2.98';
        case 'load_state':
          return state.prefs;
        case 'save_entry':
          state.prefs[String(args.key)] = String(args.value);
          return null;
        case 'retire_web_data':
          return null;
        case 'event:listen':
          return listenId++;
        case 'event:unlisten':
          return null;
        case 'workspace_call':
          if (held && args.action === 'search') await held;
          return workspace(String(args.action), (args.payload ?? {}) as Record<string, unknown>);
        case 'connection_action':
          return connection(String(args.action), (args.payload ?? {}) as Record<string, unknown>);
        case 'promotion_account_action':
          if (args.action === 'list') return state.promotionAccounts ?? [];
          throw new Error('Unknown account connection action');
        case 'publish_action':
          // Every channel, as the window is shown them (no secrets), and no posts.
          if (state.publishAnswers && String(args.action) in state.publishAnswers) {
            const answer = state.publishAnswers[String(args.action)];
            if (answer instanceof Error) throw answer;
            return answer;
          }
          if (args.action === 'posts') return state.settings.filter((r) => r.kind === 'post');
          if (args.action === 'saveChannel') {
            // Kept as sent ("saved" stands for the stored secret), shown back with secrets as "saved".
            const value = (args.payload as { value: Record<string, unknown> }).value;
            state.settings = [...state.settings.filter((r) => r.id !== value.id), { ...value, kind: 'publish-channel' }];
            return { ...value, credentials: Object.fromEntries(Object.entries((value.credentials ?? {}) as Record<string, unknown>).map(([k, v]) => [k, v ? 'saved' : ''])) };
          }
          if (args.action !== 'channels') throw new Error(`Unknown publish action ${String(args.action)}`);
          return state.settings
            .filter((r) => r.kind === 'publish-channel')
            .map((r) => ({ ...r, credentials: Object.fromEntries(Object.entries((r.credentials ?? {}) as Record<string, unknown>).map(([k, v]) => [k, v ? 'saved' : ''])) }));
        case 'create_run': {
          if (!('conversationId' in args)) throw new Error('Missing or invalid argument: conversationId');
          const task: Record<string, unknown> = { id: `t${state.tasks.length + 1}`, conversationId: args.conversationId, agentId: args.agentId, accountId: args.accountId, prompt: args.prompt, status: 'waiting-approval', createdAt: 1_700_000_100, executionMode: 'chat', model: args.model, requestMessages: [{ role: 'user', content: `Frozen: ${String(args.prompt)}` }] };
          // The options the engine keeps on the record, under its field names.
          for (const key of ['effort', 'routeRole', 'dependsOn', 'branch', 'plugins', 'quick'] as const) if (key in args) task[key] = args[key];
          if (args.continueFrom) task.continuedFrom = args.continueFrom;
          if (args.forTask) task.switchedForTask = true;
          // As the engine does, the user's message is stored only as the run starts.
          state.tasks.push(task);
          return task;
        }
        case 'decide_run': {
          if (!('id' in args)) throw new Error('Missing or invalid argument: id');
          const task = state.tasks.find((t) => t.id === args.id)!;
          task.status = args.approve ? 'queued' : 'rejected';
          return task;
        }
        case 'cancel_run':
          if (!('id' in args)) throw new Error('Missing or invalid argument: id');
          return null;
        case 'draft':
          if (typeof args.kind !== 'string' || typeof args.input !== 'string') throw new Error('Missing or invalid argument: kind');
          return { name: 'Mia', role: 'Books invoices', personality: 'She files invoices and never pays them.', permission: 'work', browser: false };
        case 'usage_report':
          if (typeof args.since !== 'number') throw new Error('Missing or invalid argument: since');
          return { since: args.since, rows: [], automatic: [], days: state.usageDays };
        case 'save_api_key':
        case 'check_account':
          if (!('id' in args)) throw new Error('Missing or invalid argument');
          return null;
        case 'portable_backup':
          if (String((args.payload as Record<string, unknown>)?.password ?? '') !== 'correct horse battery') throw new Error('Wrong password');
          return args.action === 'export' ? { path: '/out/Velmar-2026-12-31.velmar-backup' } : { backup: 'workspace-manual-3-p.sqlite3' };
        case 'db_health':
          if (args.action === 'repair') return { moved: 1, dropped: 0, fromBackup: 2, healthyBackup: true, tables: [] };
          if (args.action === 'restoreLatest') return { filename: 'workspace-auto-1-a.zip', ready: true };
          return null;
        case 'choose_file':
          if (typeof args.purpose !== 'string') throw new Error('Missing or invalid argument: purpose');
          return dialogAnswers.length ? dialogAnswers.shift() : null;
        case 'refresh_account_metadata':
          if (!('id' in args)) throw new Error('Missing or invalid argument: id');
          return { status: 'reported', plan: 'pro', identityEmail: 'me@example.org', limits: [{ name: '5h', primary: { usedPercent: 42 } }] };
        case 'login_account':
          if (!('id' in args)) throw new Error('Missing or invalid argument: id');
          return null;
        case 'login_action':
          if (!('id' in args)) throw new Error('Missing or invalid argument: id');
          if (args.action === 'cancel') return { status: 'cancelled' };
          if (args.action === 'code') return { status: 'checking', method: 'claude-code', url: 'https://claude.ai/oauth/authorize?x=1', code: null, error: null };
          return { status: 'waiting', method: 'claude-code', url: 'https://claude.ai/oauth/authorize?x=1', code: null, error: null };
        case 'personal_plugins':
          return ['github@official', 'notes@local'];
        case 'open_web_link':
          if (!('url' in args)) throw new Error('Missing or invalid argument: url');
          return null;
        default:
          throw new Error(`Command ${name} is not allowed`);
      }
    }
  }

  return {
    state,
    sent,
    dialogAnswers,
    holdSearch: () => {
      let release = () => {};
      held = new Promise<void>((resolve) => (release = resolve));
      return () => {
        held = null;
        release();
      };
    },
    // Calls with arguments (the start-up probes send none).
    calls: (name: string) => sent.filter((m) => m.name === name && Object.keys(m.args).length > 0),
    actions: (action: string) => sent.filter((m) => m.name === 'workspace_call' && m.args.action === action),
    emit: (payload: unknown) => dispatch('halyx:task-progress', payload),
    // A run starting: the engine stores the user's message, linked by taskId.
    startRun: (id: string) => {
      const task = state.tasks.find((t) => t.id === id)!;
      task.status = 'running';
      task.userMessageFor = id;
      const c = state.conversations.find((x) => x.id === task.conversationId);
      c?.messages.push({ id: `u-${id}`, role: 'user', text: task.prompt, timestamp: 1_700_000_200, metadata: { taskId: id } });
    },
  };
}

// A transport that answers every command with `answer` and records what was sent.
export function answeringBackend(answer: (message: CommandMessage) => unknown): CommandMessage[] {
  const sent: CommandMessage[] = [];
  setTransport({
    post: async (message) => {
      sent.push(message);
      return answer(message);
    },
  });
  return sent;
}
