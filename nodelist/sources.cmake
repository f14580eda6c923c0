# Sources of nodelist/.
