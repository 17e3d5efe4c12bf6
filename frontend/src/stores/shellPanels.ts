// Requests for the top bar's and sidebar footer's dialogs, and the screening state they show.
import { readonly, ref } from 'vue'

export type PanelName = 'packages' | 'screening' | 'settings' | 'aiProvider'

const requested = ref<PanelName | ''>('')
const screeningActive = ref(false)

export function useShellPanels() {
  return {
    requested: readonly(requested),
    screeningActive: readonly(screeningActive),
    request: (name: PanelName) => (requested.value = name),
    dismiss: () => (requested.value = ''),
    applyScreeningState: (state: unknown) => {
      screeningActive.value = (state as { active?: unknown } | null)?.active === true
    },
  }
}
