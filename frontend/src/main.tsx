import '@xterm/xterm/css/xterm.css';
import './styles/app.css';
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/700.css';
import '@fontsource/fira-code/400.css';
import '@fontsource/fira-code/700.css';
import { createRoot } from 'react-dom/client';
import { applyTheme, findTheme, loadStoredBackground, loadThemeId } from './themes/themes';
import { App } from './App';
import { SftpWindow } from './sftp/SftpWindow';
import { installCspCompat } from './ui/cspCompat';

installCspCompat();

try {
  const bg = loadStoredBackground();
  if (bg) document.documentElement.style.background = bg;
} catch {
  /* ignored */
}

const sftp = new URLSearchParams(window.location.search).get('sftp');
const root = createRoot(document.getElementById('root')!);
if (sftp) {
  applyTheme(findTheme(loadThemeId()));
  root.render(<SftpWindow serverId={sftp} />);
} else {
  root.render(<App />);
}
