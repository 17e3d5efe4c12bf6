// The frameless window's own buttons and the shell operations the page asks for.
import type { Api } from '../bridge/api'

export interface WindowControlsDeps {
  api: Pick<Api, 'WindowMinimise' | 'WindowToggleMaximise' | 'WindowStartDrag' | 'Quit' | 'BrowserOpenURL'>
  // Writes what the page still holds for the current scene.
  flush: () => Promise<void>
  showError: (err: unknown) => void
}

export function createWindowControls(deps: WindowControlsDeps) {
  const { api } = deps
  const attempt = (op: () => Promise<unknown>) => op().catch((err) => deps.showError(err))

  return {
    minimise: () => attempt(api.WindowMinimise),
    toggleMaximise: () => attempt(api.WindowToggleMaximise),
    startDrag: () => attempt(api.WindowStartDrag),
    openUrl: (url: string) => attempt(() => api.BrowserOpenURL(url)),
    // The last edits are written before the program ends; a failed write keeps the window open.
    quit: () =>
      attempt(async () => {
        await deps.flush()
        await api.Quit()
      }),
  }
}
