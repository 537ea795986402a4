// Slot for the server editor, mounted while a server is being edited.
export function ServerEditor() {
  return null;
}
