export const secret = 'served to own pages only';
