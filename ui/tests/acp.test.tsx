import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { capabilities } from '../src/lib/capabilities';
import { emptyProgress, reduceProgress } from '../src/lib/progress';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { AcpAccountFields, acpRecordFields, emptyAcpChoice, type AcpAccountChoice } from '../src/screens/AcpAccountFields';
import { sessionChoiceText } from '../src/screens/RunCard';
import { RunPermissions, answerOf } from '../src/screens/RunPermissions';
import { answeringBackend } from './fake-backend';

afterEach(() => {
  cleanup();
  setTransport(null);
  capabilities.value = {};
  workspaceData.value = emptyWorkspace;
});

const backend = answeringBackend;

describe('ACP runs in the window', () => {
  it("shows a waiting request with the agent's own options and sends the one chosen", async () => {
    capabilities.value = { tool_requests: true, answer_tool_request: true };
    let pending = [
      {
        id: 'r1',
        tool: 'execute',
        input: JSON.stringify({ title: 'Run the tests', kind: 'execute', input: { command: 'make test' } }, null, 2),
        at: 5,
        options: [
          { optionId: 'always', name: 'Always allow', kind: 'allow_always' },
          { optionId: 'once', name: 'Allow once', kind: 'allow_once' },
          { optionId: 'no', name: 'Reject', kind: 'reject_once' },
        ],
      },
    ];
    const sent = backend(({ name }) => {
      if (name === 'tool_requests') return pending;
      if (name === 'answer_tool_request') {
        pending = [];
        return null;
      }
      return null;
    });
    render(<RunPermissions taskId="t1" />);
    expect(await screen.findByText('Run the tests')).toBeTruthy();
    expect(screen.getByText('Action: execute')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Always allow' }));
    await waitFor(() => expect(sent.some((m) => m.name === 'answer_tool_request')).toBe(true));
    expect(sent.find((m) => m.name === 'answer_tool_request')!.args).toEqual({
      id: 't1',
      request: 'r1',
      allow: true,
      always: true,
      option: 'always',
    });
    await waitFor(() => expect(screen.queryByText('Run the tests')).toBeNull());
  });

  it('answers requests without options with plain allow, allow always and deny', () => {
    expect(answerOf('always')).toEqual({ allow: true, always: true });
    expect(answerOf('allow')).toEqual({ allow: true, always: false });
    expect(answerOf('deny')).toEqual({ allow: false, always: false });
    expect(answerOf({ optionId: 'no', name: 'No', kind: 'reject_always' })).toEqual({ allow: false, always: false, option: 'no' });
  });

  it('keeps the mode and model the session set, live and from the record', () => {
    const state = reduceProgress(emptyProgress, { id: 't1', acpMode: { id: 'plan', name: 'Plan mode' }, acpModel: 'm-high' });
    expect(state.runs.t1.mode).toBe('Plan mode');
    expect(state.runs.t1.model).toBe('m-high');
    const waiting = reduceProgress(state, { id: 't1', toolRequest: 'r1' });
    expect(waiting.runs.t1.toolRequest).toBe('r1');
    expect(reduceProgress(waiting, { id: 't1', toolRequest: null }).runs.t1.toolRequest).toBeNull();
    expect(sessionChoiceText({ id: 't1', status: 'running' }, state.runs.t1)).toBe('Mode: Plan mode · Model: m-high');
    expect(sessionChoiceText({ id: 't2', status: 'completed', acpMode: { id: 'yolo' } }, undefined)).toBe('Mode: yolo');
    expect(sessionChoiceText({ id: 't3', status: 'completed' }, undefined)).toBeNull();
  });
});

describe('ACP accounts', () => {
  it('turns the form into the record members and looks the program up', async () => {
    expect(acpRecordFields(emptyAcpChoice)).toEqual({ acpAgent: 'gemini' });
    expect(acpRecordFields({ acpAgent: 'custom', command: ' my-agent ', args: '--acp\n\n-v', homeAccount: 'codex-1' })).toEqual({
      acpAgent: 'custom',
      command: 'my-agent',
      args: ['--acp', '-v'],
      homeAccount: 'codex-1',
    });
    capabilities.value = { workspace_call: true };
    workspaceData.value = {
      ...emptyWorkspace,
      accounts: [
        { id: 'codex-1', alias: 'Work Codex', method: 'codex', provider: 'openai', profile: 'isolated' },
        { id: 'codex-2', alias: 'Shared Codex', method: 'codex', provider: 'openai', profile: 'default' },
      ],
    };
    const sent = backend(({ args }) => (args.action === 'detectAcp' ? '/usr/local/bin/my-agent' : null));
    let value: AcpAccountChoice = { ...emptyAcpChoice, acpAgent: 'custom', command: 'my-agent' };
    const { rerender } = render(<AcpAccountFields value={value} onChange={(next) => (value = next)} />);
    expect(await screen.findByText('Found at /usr/local/bin/my-agent.')).toBeTruthy();
    expect(sent[0].args).toEqual({ action: 'detectAcp', payload: { acpAgent: 'custom', command: 'my-agent', args: [] } });
    // Only an account with a sign-in folder of its own can lend it.
    expect(screen.getByRole('option', { name: 'Work Codex' })).toBeTruthy();
    expect(screen.queryByRole('option', { name: 'Shared Codex' })).toBeNull();
    fireEvent.change(screen.getByLabelText('Sign-in from'), { target: { value: 'codex-1' } });
    rerender(<AcpAccountFields value={value} onChange={(next) => (value = next)} />);
    expect(value.homeAccount).toBe('codex-1');
  });
});
