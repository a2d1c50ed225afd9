import { signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';

// A form with changes not yet saved registers here; leaving it (another
// screen, another record) asks first.
export const dirtyForm = signal<string | null>(null);
export const pendingLeave = signal<(() => void) | null>(null);

export function setDirty(form: string, dirty: boolean): void {
  if (dirty) dirtyForm.value = form;
  else if (dirtyForm.value === form) dirtyForm.value = null;
}

export function requestLeave(action: () => void): void {
  if (!dirtyForm.value) {
    action();
    return;
  }
  pendingLeave.value = action;
}

export function confirmLeave(): void {
  const action = pendingLeave.value;
  pendingLeave.value = null;
  dirtyForm.value = null;
  action?.();
}

export function stayOnForm(): void {
  pendingLeave.value = null;
}

// Keeps the guard in step with a form: dirty while its fields differ from
// what is stored, and clear once the form goes.
export function useLeaveGuard(form: string, dirty: boolean): void {
  useEffect(() => {
    setDirty(form, dirty);
  }, [form, dirty]);
  useEffect(() => () => setDirty(form, false), [form]);
}

// A new form starts in its first field.
export function useFirstField(ref: { current: HTMLElement | null }, active: boolean): void {
  useEffect(() => {
    if (active) ref.current?.querySelector<HTMLElement>('input:not([type=radio]):not([type=checkbox]), textarea, select')?.focus();
  }, [active]);
}
