import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { setTransport } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { ApprovedPrograms, programsOf, type ApprovedProgram } from '../src/components/ApprovedPrograms';
import { agentRecord } from '../src/screens/Agents';
import { extrasOf } from '../src/screens/AgentRunSettings';

afterEach(() => {
  cleanup();
  setTransport(null);
});

const backend = answeringBackend;

function Holder(props: { initial: ApprovedProgram[]; seen: ApprovedProgram[][] }) {
  const [programs, setPrograms] = useState(props.initial);
  return (
    <ApprovedPrograms
      programs={programs}
      onChange={(next) => {
        props.seen.push(next);
        setPrograms(next);
      }}
    />
  );
}

describe('approved programs of an agent', () => {
  it('adds a program with its resolved path, refuses a second copy and removes one', async () => {
    const sent = backend(({ args }) => {
      if (args.program === 'nope') throw new Error('Program not found');
      return args.program ? { available: true, error: '', path: '/usr/bin/make' } : { available: true, error: '' };
    });
    const seen: ApprovedProgram[][] = [];
    render(<Holder initial={[{ name: 'npm', path: '/usr/lib/node/bin/npm' }]} seen={seen} />);
    await screen.findByText('The sandbox is available on this computer.');
    expect(screen.getByText('/usr/lib/node/bin/npm')).toBeTruthy();

    const entry = screen.getByLabelText('Program name or path');
    fireEvent.input(entry, { target: { value: 'make' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add program' }));
    await screen.findByText('/usr/bin/make');
    expect(sent.map((m) => m.args.program ?? null)).toEqual([null, 'make']);

    fireEvent.input(entry, { target: { value: 'make' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add program' }));
    await screen.findByText('This program is already approved.');
    fireEvent.input(entry, { target: { value: 'nope' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add program' }));
    await screen.findByText('Program not found');

    fireEvent.click(screen.getByRole('button', { name: 'Remove npm' }));
    expect(seen[seen.length - 1]).toEqual([{ name: 'make', path: '/usr/bin/make' }]);
  });

  it('are stored as the names runs read, and a record of an earlier window moves over', () => {
    expect(programsOf({ allowedCommands: ['make', 3, 'make', 'npm'] })).toEqual([{ name: 'make', path: '' }, { name: 'npm', path: '' }]);
    expect(programsOf({ approvedPrograms: [{ name: 'Make', path: '/usr/bin/make' }] })).toEqual([{ name: 'make', path: '' }]);
    const stored = { id: 'a1', name: 'Ada', approvedPrograms: [{ name: 'make', path: '/usr/bin/make' }], handEdited: { keep: true } };
    const form = { name: 'Ada', role: '', personality: '', addressAs: '', projects: [], accountId: '', model: '', effort: '', permission: 'work', autoApprove: false, personalSetup: true, promotionKit: false, programs: programsOf(stored), publishChannels: [], extras: extrasOf(stored) };
    const record = agentRecord('a1', stored, form);
    expect(record.allowedCommands).toEqual(['make']);
    expect('approvedPrograms' in record).toBe(false);
    expect(record.handEdited).toEqual({ keep: true });
    expect('allowedCommands' in agentRecord('a1', record, { ...form, programs: [] })).toBe(false);
    // The marketing switch: set stores true; cleared gives the choice back to the channels, an explicit off stays.
    const marketing = agentRecord('a1', stored, { ...form, promotionKit: true });
    expect(marketing.promotionKit).toBe(true);
    expect('promotionKit' in agentRecord('a1', marketing, form)).toBe(false);
    expect(agentRecord('a1', { ...stored, promotionKit: false }, form).promotionKit).toBe(false);
  });

  it('shows what a stored name starts, or why it would not start', async () => {
    backend(({ args }) => {
      if (args.program === 'gone') throw new Error('Program not found');
      return args.program ? { available: true, error: '', name: args.program, path: `/usr/bin/${String(args.program)}` } : { available: true, error: '' };
    });
    render(<Holder initial={programsOf({ allowedCommands: ['make', 'gone'] })} seen={[]} />);
    await screen.findByText('/usr/bin/make');
    await screen.findByText('Program not found');
  });

  it('says when the sandbox cannot run here', async () => {
    backend(() => ({ available: false, error: 'bubblewrap is not installed' }));
    render(<Holder initial={[]} seen={[]} />);
    await screen.findByText('The sandbox is not available here: bubblewrap is not installed');
    expect(screen.getByText('No approved programs yet.')).toBeTruthy();
  });
});
