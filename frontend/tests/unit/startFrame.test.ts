import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FIRST_PAINT_WAIT_MS, afterFirstPaint, drawStartFrame } from '../../src/startFrame';
import { initialChrome } from '../../src/store/chromeSlice';

describe('the start frame', () => {
  afterEach(() => localStorage.clear());

  // The frame's sidebar is the one the UI then draws: the full sidebar at the width it starts with,
  // else the rail.
  it.each([
    [{}, 'full', 252],
    [{ 'quorlane.sidebarWidth': '333' }, 'full', 333],
    [{ 'quorlane.sidebarWidth': 'wide' }, 'full', 252],
    [{ 'quorlane.sidebarMode': 'rail', 'quorlane.sidebarWidth': '333' }, 'rail', null],
    [{ 'quorlane.autoHide': '1' }, 'rail', null],
  ])('draws the main window with %o: %s sidebar', (stored, side, width) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    const root = document.createElement('div');
    root.append(document.createElement('span'));
    drawStartFrame(root, 'main');
    expect(root.children).toHaveLength(1);
    const sidebar = root.querySelector<HTMLElement>('.start-frame > .start-side')!;
    expect(sidebar.classList.contains('rail')).toBe(side === 'rail');
    expect(sidebar.style.width).toBe(width === null ? '' : `${width}px`);
    const chrome = initialChrome();
    if (side === 'full') expect(chrome.sidebarMode === 'full' && !chrome.autoHide && chrome.sidebarWidth).toBe(width);
    else expect(chrome.sidebarMode !== 'full' || chrome.autoHide).toBe(true);
    expect(root.querySelector('.start-main > .start-area + .start-status')).not.toBeNull();
  });

  it('draws an SFTP window as its panel alone', () => {
    const root = document.createElement('div');
    drawStartFrame(root, 'sftp');
    expect(root.innerHTML).toBe('<div class="start-frame sftp-frame" aria-hidden="true"></div>');
  });
});

describe('after the first paint', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A window whose frames come when the test says.
  const fakeWindow = (visibilityState: DocumentVisibilityState) => {
    const frames: FrameRequestCallback[] = [];
    const win = {
      document: { visibilityState },
      requestAnimationFrame: (cb: FrameRequestCallback) => frames.push(cb),
      setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
    } as unknown as Window;
    return { win, frame: () => frames.splice(0).forEach((cb) => cb(0)) };
  };

  it('runs in the task after the next frame, once', () => {
    const { win, frame } = fakeWindow('visible');
    const fn = vi.fn();
    afterFirstPaint(fn, win);
    vi.advanceTimersByTime(0);
    expect(fn).not.toHaveBeenCalled(); // no frame yet
    frame();
    expect(fn).not.toHaveBeenCalled(); // the frame is not painted yet
    vi.advanceTimersByTime(0);
    expect(fn).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(FIRST_PAINT_WAIT_MS);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it('does not wait for frames a page draws none of', () => {
    const hidden = fakeWindow('hidden');
    const now = vi.fn();
    afterFirstPaint(now, hidden.win);
    expect(now).toHaveBeenCalledTimes(1);

    const stalled = fakeWindow('visible');
    const later = vi.fn();
    afterFirstPaint(later, stalled.win);
    vi.advanceTimersByTime(FIRST_PAINT_WAIT_MS - 1);
    expect(later).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(later).toHaveBeenCalledTimes(1);
    stalled.frame();
    vi.advanceTimersByTime(0);
    expect(later).toHaveBeenCalledTimes(1);
  });
});
