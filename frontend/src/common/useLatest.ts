// The latest value of a render for callbacks and effects that outlive it: written after the render
// commits, never during it, so an abandoned render leaves nothing behind.
import { useLayoutEffect, useRef } from 'react';

export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
