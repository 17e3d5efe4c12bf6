// The body's layout mode; the notes panel changes it, the workbench grid follows it.
import { readonly, ref } from 'vue'
import { readPref, writePref } from '../logic/prefs'

export type LayoutMode = 'split' | 'code' | 'note'

const LAYOUT_KEY = 'glyphwick:workspace:layout-mode'
const PANEL_OPEN_KEY = 'glyphwick:note:panel-open'

export function initialLayoutMode(stored: string, panelOpen: string): LayoutMode {
  if (stored === 'split' || stored === 'code' || stored === 'note') return stored
  return panelOpen === '0' ? 'code' : 'split'
}

const mode = ref<LayoutMode>(initialLayoutMode(readPref(LAYOUT_KEY), readPref(PANEL_OPEN_KEY)))

export function useLayoutMode() {
  function setLayoutMode(next: LayoutMode) {
    mode.value = next
    writePref(LAYOUT_KEY, next)
  }
  return { layoutMode: readonly(mode), setLayoutMode }
}
