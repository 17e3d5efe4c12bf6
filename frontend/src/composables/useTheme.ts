// Applies the colour themes to the document root and keeps the choice in local storage.
import { readonly, ref } from 'vue'
import { THEME_KEY, readPref, writePref } from '../logic/prefs'
import { findTheme, nextThemeId, themeProperties, type ThemeId } from '../logic/themes'

const current = ref<ThemeId>('moon')

function apply(id: ThemeId) {
  const theme = findTheme(id)
  const root = document.documentElement
  for (const [name, value] of Object.entries(themeProperties(theme))) root.style.setProperty(name, value)
  root.dataset.theme = theme.id
  root.style.colorScheme = theme.dark ? 'dark' : 'light'
  current.value = theme.id
}

export function applyStoredTheme() {
  apply(findTheme(readPref(THEME_KEY)).id)
}

export function useTheme() {
  function cycle() {
    const next = nextThemeId(current.value)
    writePref(THEME_KEY, next)
    apply(next)
  }
  return { theme: readonly(current), cycle }
}
