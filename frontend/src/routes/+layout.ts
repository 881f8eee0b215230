// Every page renders in the web view only: nothing is rendered ahead of time or on a server.
export const ssr = false;
export const prerender = false;
