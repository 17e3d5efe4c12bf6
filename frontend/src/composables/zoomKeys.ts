// The web view never zooms by wheel; Ctrl+0 removes any CSS zoom.
export function installZoomKeys(target: Window = window) {
  target.addEventListener(
    'wheel',
    (ev) => {
      if (ev.ctrlKey || ev.metaKey) ev.preventDefault()
    },
    { passive: false },
  )
  target.addEventListener('keydown', (ev) => {
    if ((ev.ctrlKey || ev.metaKey) && ev.key === '0') {
      ev.preventDefault()
      document.documentElement.style.removeProperty('zoom')
      document.body.style.removeProperty('zoom')
    }
  })
}
