// What the desktop shell gives every page before its scripts run (bridgeScript.js).
export {};

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quorlane?: { postMessage(message: string): Promise<string> } } };
    __QUORLANE_DELIVER__?: (batch: Array<[string, unknown]>, hold?: () => () => void) => number;
    __QUORLANE_DELIVER_BYTES__?: (header: string, bytes: Uint8Array<ArrayBuffer>) => number;
    __QUORLANE_TAKE_BUFFER__?: (size: number) => Uint8Array;
  }
}
