// The context menu all views share, in jsdom: what it shows of its items, what closes it, that an
// item runs once the menu is closed, and that it leaves no window listener behind.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ContextMenu, SEPARATOR, type MenuEntry } from '../../src/ui/ContextMenu';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;
const menu = () => el.querySelector('.tab-menu');

function Host({ items, log }: { items: readonly MenuEntry[]; log: string[] }) {
  return <ContextMenu at={{ x: 10, y: 20 }} items={items} onClose={() => log.push('close')} />;
}

async function mount(items: readonly MenuEntry[], log: string[]) {
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () => root.render(<Host items={items} log={log} />));
}

afterEach(async () => {
  await act(async () => root.unmount());
  el.remove();
  vi.restoreAllMocks();
});

describe('context menu', () => {
  it('shows its items in order, leaves out the falsy ones, and runs a chosen item after closing', async () => {
    const log: string[] = [];
    await mount(
      [
        { label: 'Copy', run: () => log.push('copy') },
        false,
        null,
        SEPARATOR,
        { label: 'Pin', run: () => log.push('pin'), disabled: true, title: 'Save it first' },
        undefined,
        { label: 'Close', run: () => log.push('closed tab') },
      ],
      log,
    );
    const shown = [...menu()!.children].map((c) => (c.classList.contains('menu-sep') ? '---' : c.textContent));
    expect(shown).toEqual(['Copy', '---', 'Pin', 'Close']);
    const [copy, pin] = [...menu()!.querySelectorAll<HTMLButtonElement>('.tab-menu-item')];
    expect(pin.disabled).toBe(true);
    expect(pin.title).toBe('Save it first');
    await act(async () => copy.click());
    expect(log).toEqual(['close', 'copy']);
  });

  it.each([
    ['a press outside', true, () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
    ['Escape', true, () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
    ['the window losing the focus', true, () => window.dispatchEvent(new FocusEvent('blur'))],
    ['another key', false, () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }))],
    ['a press inside', false, () => menu()!.querySelector('.menu-sep')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
  ])('%s closes it: %s', async (_what, closes, act_) => {
    const log: string[] = [];
    await mount([{ label: 'A', run: () => {} }, SEPARATOR, { label: 'B', run: () => {} }], log);
    await act(async () => act_());
    expect(log).toEqual(closes ? ['close'] : []);
  });

  it('takes away every window listener it added, with the same capture flag', async () => {
    const added: string[] = [];
    const removed: string[] = [];
    const key = (type: string, o?: boolean | AddEventListenerOptions) => `${type}:${typeof o === 'boolean' ? o : !!o?.capture}`;
    vi.spyOn(window, 'addEventListener').mockImplementation(function (this: Window, type, _l, o) {
      added.push(key(type, o));
    });
    vi.spyOn(window, 'removeEventListener').mockImplementation(function (this: Window, type, _l, o) {
      removed.push(key(type, o));
    });
    await mount([{ label: 'A', run: () => {} }], []);
    expect(added.length).toBeGreaterThan(0);
    await act(async () => root.unmount());
    expect(removed.sort()).toEqual(added.sort());
    root = createRoot(el); // for afterEach
  });
});
