// The main window's UI, loaded by the page's entry once its first frame is on screen.
import { createRoot } from 'react-dom/client';
import { App } from './App';

export function mountMain(root: HTMLElement): void {
  // The first render replaces the start frame in the same commit: no frame shows neither.
  createRoot(root).render(<App />);
}
