// The page's entry: small, so that it runs as soon as the page is read. It draws the window's frame
// (startFrame.ts) and loads the window's UI once that frame is on screen.
import '@xterm/xterm/css/xterm.css';
import './styles/app.css';
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/700.css';
import '@fontsource/fira-code/400.css';
import '@fontsource/fira-code/700.css';
import { applyTheme, findTheme, loadStoredBackground, loadThemeId } from './themes/themes';
import { installCspCompat } from './ui/cspCompat';
import { afterFirstPaint, drawStartFrame } from './startFrame';

installCspCompat();

try {
  const bg = loadStoredBackground();
  if (bg) document.documentElement.style.background = bg;
} catch {
  /* ignored */
}

const sftp = new URLSearchParams(window.location.search).get('sftp');
const root = document.getElementById('root')!;
// The frame is drawn in the stored theme; the main window applies it again as it starts.
applyTheme(findTheme(loadThemeId()));
drawStartFrame(root, sftp ? 'sftp' : 'main');
afterFirstPaint(() => {
  const ui = sftp
    ? import('./mountSftp').then((m) => m.mountSftp(root, sftp))
    : import('./mountMain').then((m) => m.mountMain(root));
  ui.catch((e) => console.error('the window UI did not load', e));
});
