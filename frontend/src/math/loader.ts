// Loads the typesetter on first need and keeps every formula it has drawn.
import { shallowRef } from 'vue'
import type { Typeset } from '../logic/noteMath'

const ready = shallowRef<Typeset | null>(null)
let loading: Promise<Typeset> | null = null
const cache = new Map<string, string>()

// Null until MathJax is loaded; reading it in a render makes that render run again once it is.
export function typesetter(): Typeset | null {
  return ready.value
}

export function loadTypesetter(): Promise<Typeset> {
  loading ??= import('./typeset').then(({ texToSvg }) => {
    const typeset: Typeset = (tex, display) => {
      const key = `${display ? 'D' : 'I'}${tex}`
      let svg = cache.get(key)
      if (svg === undefined) {
        svg = texToSvg(tex, display)
        cache.set(key, svg)
      }
      return svg
    }
    ready.value = typeset
    performance.mark('glyphwick:mathjax-loaded')
    return typeset
  })
  return loading
}
