export { api } from './api';
export type { Api } from './api';
export * from './records';
export { bytesToBase64, base64ToBytes, textToBase64 } from './base64';
export { startSessionEvents, registerSessionData, registerSessionClosed, releaseSession } from './sessionEvents';
export { listenEvent, windowLabel, errorText } from './host';
export { useHostEvent } from './useHostEvent';
export { platform } from './platform';
export type { DragDropEvent, DialogFilter } from './platform';
