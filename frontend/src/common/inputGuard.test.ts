// Keys that never reach the web view, and where the browser's context menu may open.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installInputGuard } from './inputGuard';

let uninstall: () => void = () => {};
beforeEach(() => {
  uninstall = installInputGuard(window);
});
afterEach(() => {
  uninstall();
  document.body.innerHTML = '';
  window.getSelection()?.removeAllRanges();
});

function pressed(init: KeyboardEventInit, target: EventTarget = document.body): boolean {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe('keys', () => {
  it.each([
    [{ key: 'r', ctrlKey: true }, true],
    [{ key: 'R', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'F5' }, true],
    [{ key: 'F5', ctrlKey: true }, true],
    [{ key: 'p', ctrlKey: true }, true],
    [{ key: 'P', ctrlKey: true }, true],
    [{ key: 'u', ctrlKey: true }, true],
    [{ key: 'U', ctrlKey: true }, true],
    [{ key: 'r' }, false],
    [{ key: 'r', altKey: true }, false],
    [{ key: 'c', ctrlKey: true }, false],
    [{ key: 'a', ctrlKey: true }, false],
    [{ key: 'F12' }, false],
    [{ key: 'Escape' }, false],
  ])('%j suppressed: %s', (init, suppressed) => {
    expect(pressed(init)).toBe(suppressed);
  });

  it('suppresses reload inside text fields too, where a handler stops the event', () => {
    const input = document.createElement('input');
    input.addEventListener('keydown', (event) => event.stopPropagation());
    document.body.append(input);
    expect(pressed({ key: 'r', ctrlKey: true }, input)).toBe(true);
    expect(pressed({ key: 'a', ctrlKey: true }, input)).toBe(false);
  });
});

describe('context menu', () => {
  function rightClick(target: Element): boolean {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return !event.defaultPrevented;
  }

  it.each([
    ['<img id="t" alt="">', false],
    ['<div id="t">tile</div>', false],
    ['<button id="t">x</button>', false],
    ['<input id="t" type="checkbox">', false],
    ['<input id="t">', true],
    ['<input id="t" type="search">', true],
    ['<input id="t" type="password">', true],
    ['<textarea id="t"></textarea>', true],
    ['<div contenteditable="true"><span id="t">editable</span></div>', true],
    ['<div contenteditable="false"><span id="t">not editable</span></div>', false],
  ])('on %s opens: %s', (html, opens) => {
    document.body.innerHTML = html;
    expect(rightClick(document.getElementById('t')!)).toBe(opens);
  });

  it('opens anywhere while text is selected', () => {
    document.body.innerHTML = '<p id="t">選択できる文章</p>';
    const paragraph = document.getElementById('t')!;
    expect(rightClick(paragraph)).toBe(false);
    const range = document.createRange();
    range.selectNodeContents(paragraph);
    window.getSelection()!.addRange(range);
    expect(rightClick(paragraph)).toBe(true);
  });
});
