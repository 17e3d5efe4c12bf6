// Requests for the top bar's and sidebar footer's dialogs.
import { readonly, ref } from 'vue'

export type PanelName = 'packages' | 'settings' | 'aiProvider'

export function createShellPanels() {
  const requested = ref<PanelName | ''>('')

  return {
    requested: readonly(requested),
    request: (name: PanelName) => (requested.value = name),
    dismiss: () => (requested.value = ''),
  }
}

export type ShellPanels = ReturnType<typeof createShellPanels>
