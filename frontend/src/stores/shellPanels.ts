// Requests for the top bar's and sidebar footer's dialogs, and the screening state they show.
import { readonly, ref } from 'vue'
import type { ScreeningState } from '../bridge/events'

export type PanelName = 'packages' | 'screening' | 'settings' | 'aiProvider'

export function createShellPanels() {
  const requested = ref<PanelName | ''>('')
  const screeningActive = ref(false)

  return {
    requested: readonly(requested),
    screeningActive: readonly(screeningActive),
    request: (name: PanelName) => (requested.value = name),
    dismiss: () => (requested.value = ''),
    applyScreeningState: (state: ScreeningState | null) => {
      screeningActive.value = state?.active === true
    },
  }
}

export type ShellPanels = ReturnType<typeof createShellPanels>
