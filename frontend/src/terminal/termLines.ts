// Lines the pane writes into its own terminal.

export const redLine = (text: string) => `\r\n\x1b[31m${text}\x1b[0m\r\n`;
export const greyLine = (text: string) => `\r\n\x1b[90m[${text}]\x1b[0m\r\n`;
