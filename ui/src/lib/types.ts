// Shapes of the records the backend answers, as far as the screens read them.
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface Agent {
  id: string;
  name: string;
  role?: string;
  personality?: string;
  accountId?: string;
  model?: string;
  effort?: string | null;
  permission?: string;
  autoApprove?: boolean;
  [key: string]: unknown;
}

export interface Project {
  id: string;
  name: string;
  icon?: string;
  folder?: string;
  instructions?: string;
  [key: string]: unknown;
}

export interface Account {
  id: string;
  alias: string;
  method: string;
  provider: string;
  endpoint?: string;
  profile?: string;
  status?: string;
  diagnostics?: string;
  models?: unknown[];
  lastSuccess?: number | null;
  [key: string]: unknown;
}

export interface TokenUsage {
  inputTokens?: number | null;
  outputTokens?: number | null;
  cacheReadTokens?: number | null;
  cacheWriteTokens?: number | null;
  reasoningTokens?: number | null;
  totalTokens?: number | null;
  promptTokens?: number | null;
  completionTokens?: number | null;
}

export interface ActivityEntry {
  at: number;
  kind: string;
  text: string;
  // An "attack" line: why Velmar refused an answer, and for which request.
  reason?: string;
  request?: string;
  tool?: string;
}

export interface PlanStep {
  text: string;
  status: string;
}

export interface Task {
  id: string;
  conversationId?: string;
  accountId?: string;
  agentId?: string;
  model?: string;
  prompt?: string;
  chatPrompt?: string;
  status: string;
  createdAt?: number;
  finishedAt?: number;
  logs?: string[];
  output?: string;
  partialOutput?: string;
  error?: string;
  usage?: TokenUsage | null;
  activity?: ActivityEntry[];
  plan?: PlanStep[];
  executionMode?: string;
  access?: string;
  routingReason?: string;
  hidden?: boolean;
  steered?: boolean;
  [key: string]: unknown;
}

export interface Organization {
  projectId?: string;
  title?: string;
  pinned?: boolean;
  archived?: boolean;
  tags?: string[];
  [key: string]: unknown;
}

export interface ConversationItem {
  id: string;
  title?: string;
  originalTitle?: string;
  agentId?: string;
  accountId?: string;
  timestamp?: number | string;
  type?: string;
  organization?: Organization | null;
  [key: string]: unknown;
}

export interface Message {
  id: string;
  role: string;
  text: string;
  timestamp?: number | string;
  metadata?: unknown;
}

export interface ConversationView {
  header: ConversationItem;
  organization: Organization;
  messages: Message[];
}
