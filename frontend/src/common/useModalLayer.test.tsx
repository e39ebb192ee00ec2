// The modal layer over a page: the focus moves in, Tab and Shift+Tab go round inside, the page behind is
// inert while it is open, and the focus goes back to the opener when it closes.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { useModalLayer } from './useModalLayer';

afterEach(cleanup);

function Layer({ onClose, controls }: { onClose: () => void; controls: string[] }) {
  const layer = useRef<HTMLDivElement>(null);
  useModalLayer(layer);
  return (
    <div ref={layer} data-testid="layer">
      {controls.map((name) => (
        <button key={name} type="button" onClick={onClose}>
          {name}
        </button>
      ))}
      <button type="button" disabled>
        disabled
      </button>
    </div>
  );
}

function Page({ controls = ['first', 'middle', 'last'] }: { controls?: string[] }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <header data-testid="behind">
        <button type="button">header</button>
      </header>
      <main>
        <button type="button" onClick={() => setOpen(true)}>
          opener
        </button>
        {open && <Layer onClose={() => setOpen(false)} controls={controls} />}
      </main>
    </div>
  );
}

const focused = () => document.activeElement?.getAttribute('data-testid') ?? document.activeElement?.textContent;
const tab = (shift = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey: shift });

describe('useModalLayer', () => {
  it('takes the focus, keeps Tab and Shift+Tab inside, makes the page behind inert and hands the focus back', () => {
    render(<Page />);
    const opener = screen.getByText('opener');
    act(() => opener.focus());
    fireEvent.click(opener);
    expect(focused()).toBe('layer');
    expect(screen.getByTestId('behind').hasAttribute('inert')).toBe(true);
    expect(screen.getByTestId('layer').hasAttribute('inert')).toBe(false);
    const order: (string | null | undefined)[] = [];
    for (let n = 0; n < 4; n++) {
      tab();
      order.push(focused());
    }
    expect(order).toEqual(['first', 'middle', 'last', 'first']);
    tab(true);
    expect(focused()).toBe('last');
    act(() => screen.getByText('middle').focus());
    tab(true);
    expect(focused()).toBe('first');

    fireEvent.click(screen.getByText('first'));
    expect(screen.queryByTestId('layer')).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(document.querySelector('[inert]')).toBeNull();
  });

  it('brings a focus that fell out of the layer back in with Tab, and keeps it on a layer without controls', () => {
    render(<Page />);
    fireEvent.click(screen.getByText('opener'));
    act(() => (document.activeElement as HTMLElement).blur());
    expect(document.activeElement).toBe(document.body);
    tab(true);
    expect(focused()).toBe('last');
    cleanup();

    render(<Page controls={[]} />);
    fireEvent.click(screen.getByText('opener'));
    tab();
    expect(focused()).toBe('layer');
  });
});
