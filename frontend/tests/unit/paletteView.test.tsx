// The palette in jsdom: each opening starts from an empty field.
import { act, useLayoutEffect } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { CommandPalette } from '../../src/palette/CommandPalette';
import { initialState, useAppStore } from '../../src/store/appStore';
import { defaultSettings } from '../../src/store/defaults';
import { installFakeHost } from './fakeHost';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let el: HTMLDivElement;
const S = () => useAppStore.getState();
const field = () => el.querySelector<HTMLInputElement>('.palette-input');
/** The field's text at every commit, before any effect of it runs: what the first typed key joins. */
const drawn: (string | null)[] = [];

function Probe() {
  useAppStore((s) => s.paletteOpen);
  useLayoutEffect(() => void drawn.push(field()?.value ?? null));
  return null;
}

beforeEach(async () => {
  installFakeHost({});
  useAppStore.setState({ ...initialState(), locale: 'en', settings: defaultSettings('midnight') });
  el = document.createElement('div');
  document.body.appendChild(el);
  root = createRoot(el);
  await act(async () =>
    root.render(
      <>
        <CommandPalette />
        <Probe />
      </>,
    ),
  );
});
afterEach(() => {
  act(() => root.unmount());
  el.remove();
});

it('opens with an empty field, whatever was typed when it last closed', async () => {
  const type = (text: string) =>
    act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field(), text);
      field()!.dispatchEvent(new Event('input', { bubbles: true }));
    });
  await act(async () => S().togglePalette(true));
  await type('Theme: Solar');
  await act(async () => S().togglePalette(false));
  drawn.length = 0;
  await act(async () => S().togglePalette(true));
  expect(drawn[0]).toBe('');
  await type('Theme: Ember');
  expect(el.querySelector('.palette-item.active')?.textContent).toContain('Ember');
});
