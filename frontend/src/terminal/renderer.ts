// Which renderer draws the terminals. WebGL under a software GL draws at about half the speed of
// the DOM renderer, so a software GL counts as no WebGL at all.

const SOFTWARE_GL = /llvmpipe|softpipe|swiftshader|swrast|lavapipe|software/i;

export const isSoftwareGl = (renderer: string) => SOFTWARE_GL.test(renderer);

let hardware: boolean | null = null;

/** Whether the page has a hardware WebGL 2 context; probed once per page. */
export function hasHardwareGl(): boolean {
  if (hardware !== null) return hardware;
  hardware = false;
  try {
    const canvas = document.createElement('canvas');
    const gl = canvas.getContext('webgl2', { failIfMajorPerformanceCaveat: true }) as WebGL2RenderingContext | null;
    if (gl) {
      const info = gl.getExtension('WEBGL_debug_renderer_info');
      const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
      hardware = !isSoftwareGl(name);
      gl.getExtension('WEBGL_lose_context')?.loseContext();
    }
  } catch {
    /* no WebGL */
  }
  return hardware;
}
