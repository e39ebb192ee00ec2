// The latest value reaches callbacks only once its render has committed: a render that never commits (a
// transition held by a suspended child) leaves the callbacks on what is on screen.
import { act, render, screen } from '@testing-library/react';
import { startTransition, Suspense, useEffect, useState } from 'react';
import { expect, it } from 'vitest';
import { useLatest } from './useLatest';

const never = new Promise<never>(() => {});

function Holds({ value }: { value: string }) {
  if (value === 'held') throw never;
  return null;
}

it('keeps the committed value while a newer render is held back', async () => {
  let read: () => string = () => '';
  let show: (value: string) => void = () => {};
  function Probe() {
    const [value, setValue] = useState('shown');
    show = setValue;
    const latest = useLatest(value);
    useEffect(() => {
      read = () => latest.current;
    }, [latest]);
    return (
      <>
        <span data-testid="value">{value}</span>
        <Holds value={value} />
      </>
    );
  }
  render(
    <Suspense fallback={<span>fallback</span>}>
      <Probe />
    </Suspense>,
  );
  expect(read()).toBe('shown');

  await act(async () => startTransition(() => show('next')));
  expect(read()).toBe('next');

  await act(async () => startTransition(() => show('held')));
  expect(screen.getByTestId('value').textContent).toBe('next');
  expect(read()).toBe('next');
});
