// x-lazy: a block of the page that is built the first time it is needed.
//
//   <template x-lazy="page === 'chat'"> …the chat screen… </template>
//
// The first time the expression is true, the template's elements are cloned, placed right
// after it and started with the scope of the place they stand in. From then on they stay:
// leaving the screen hides it (by its own x-show) and never takes it down, so what the
// operator typed, chose or scrolled is still there on the way back. Until then the block
// costs the page nothing but the inert template.

export function lazyBlocks(Alpine) {
  Alpine.directive('lazy', (el, { expression }, { effect, evaluateLater, cleanup }) => {
    if (el.tagName.toLowerCase() !== 'template') {
      console.warn('x-lazy works on a <template> only', el);
      return;
    }
    const evaluate = evaluateLater(expression);
    let built = null;

    const build = () => {
      built = [...el.content.cloneNode(true).children];
      for (const node of built) Alpine.addScopeToNode(node, {}, el);
      Alpine.mutateDom(() => {
        el.after(...built);
        for (const node of built) Alpine.skipDuringClone(() => Alpine.initTree(node))();
      });
    };

    effect(() =>
      evaluate((wanted) => {
        if (wanted && built === null) build();
      }),
    );

    cleanup(() => {
      if (built === null) return;
      const nodes = built;
      built = null;
      Alpine.mutateDom(() => {
        for (const node of nodes) {
          Alpine.destroyTree(node);
          node.remove();
        }
      });
    });
  });
}
