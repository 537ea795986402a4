// Slot for the SFTP window's view; built by the SFTP module.
export function SftpWindow({ serverId }: { serverId: string }) {
  return <div className="sftp-window" data-slot="sftp" data-server-id={serverId} />;
}
