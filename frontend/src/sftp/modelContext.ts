// The window's model, handed to its views without passing it through every level.
import { createContext, useContext } from 'react';
import type { SftpModel } from './sftpModel';
import type { SftpState } from './sftpState';

export const SftpModelContext = createContext<SftpModel | null>(null);

export function useSftpModel(): SftpModel {
  const m = useContext(SftpModelContext);
  if (!m) throw new Error('SFTP view outside its window');
  return m;
}

/** A value of the window's state; selectors return stored values, never new objects. */
export function useSftp<T>(select: (s: SftpState) => T): T {
  return useSftpModel().store(select);
}
