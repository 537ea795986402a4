// An SFTP window's UI, loaded by the page's entry once its first frame is on screen.
import { createRoot } from 'react-dom/client';
import { SftpWindow } from './sftp/SftpWindow';

export function mountSftp(root: HTMLElement, serverId: string): void {
  // The first render replaces the start frame in the same commit: no frame shows neither.
  createRoot(root).render(<SftpWindow serverId={serverId} />);
}
