// The title of a new local-shell tab: the name of the shell that will start.

const FALLBACK = 'PowerShell';
let automatic: string | null = null;

/** The file name without its folder and last extension: "C:\\x\\pwsh.exe" gives "pwsh". */
export function programStem(program: string): string {
  const name = program.slice(Math.max(program.lastIndexOf('/'), program.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/** The shell the back-end starts when none is configured, as it reported it; null when unknown. */
export function setAutomaticShell(program: string | null): void {
  automatic = program ? programStem(program) || null : null;
}

export function localShellTitle(defaultShell: string | null | undefined): string {
  const configured = (defaultShell ?? '').trim();
  if (configured) return programStem(configured) || configured;
  return automatic ?? FALLBACK;
}
