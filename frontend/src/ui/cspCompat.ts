// The page is served with a style nonce, and a nonce in style-src switches 'unsafe-inline' off.
// Our own views style through the CSSOM, which the policy does not govern; these two shims give
// libraries that write styles as markup (the terminal emulator) the same standing:
// - a <style> element created by script carries the page's nonce;
// - setAttribute("style", ...) on an element goes through the CSSOM instead.

let installed = false;

/** The nonce the shell put on the page's own style element, or null. */
export function pageStyleNonce(doc: Document = document): string | null {
  const el = doc.querySelector<HTMLStyleElement>('style[nonce]');
  const nonce = el?.nonce || el?.getAttribute('nonce') || '';
  return nonce && !nonce.startsWith('__') ? nonce : null;
}

export function installCspCompat(doc: Document = document): void {
  if (installed) return;
  installed = true;
  const nonce = pageStyleNonce(doc);
  if (nonce) {
    const create = Document.prototype.createElement;
    Document.prototype.createElement = function (this: Document, tag: string, options?: ElementCreationOptions) {
      const el = create.call(this, tag, options);
      if (el instanceof HTMLStyleElement) el.nonce = nonce;
      return el;
    } as typeof Document.prototype.createElement;
  }
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (this: Element, name: string, value: string) {
    if (name.toLowerCase() === 'style' && (this instanceof HTMLElement || this instanceof SVGElement)) {
      this.style.cssText = String(value);
      return;
    }
    setAttribute.call(this, name, value);
  };
}
