import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { setTransport } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { ApprovedPrograms, type ApprovedProgram } from '../src/components/ApprovedPrograms';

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

  it('says when the sandbox cannot run here', async () => {
    backend(() => ({ available: false, error: 'bubblewrap is not installed' }));
    render(<Holder initial={[]} seen={[]} />);
    await screen.findByText('The sandbox is not available here: bubblewrap is not installed');
    expect(screen.getByText('No approved programs yet.')).toBeTruthy();
  });
});
